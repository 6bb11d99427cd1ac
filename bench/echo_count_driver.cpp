// Runs one echo path on one payload kind a given number of times, for an
// instruction count where no clock means anything (aarch64 under qemu-user):
//   echo_count_driver PATH KIND CALLS
// Two runs with different CALLS give the instructions of one echo as the
// difference of their counts over the difference of their calls.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cases.h"
#include "echo/echo_paths.h"
#include "echo_text.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PATH KIND CALLS\n", argv[0]);
        return 2;
    }
    const std::string_view path_name = argv[1];
    const std::string_view kind = argv[2];
    const long calls = std::atol(argv[3]);
    marrowfinch::EchoWriter writer = nullptr;
    for (const marrowfinch::EchoPath& path : marrowfinch::echo_paths()) {
        if (path.name == path_name && path.available()) writer = path.write;
    }
    std::string payload;
    for (const auto& [name, text] : marrowfinch::bench::payload_kinds()) {
        if (name == kind) payload = text;
    }
    if (writer == nullptr || payload.empty()) {
        std::fprintf(stderr, "unknown or unavailable path %s, or unknown kind %s\n", argv[1],
                     argv[2]);
        return 2;
    }
    std::vector<char> out(marrowfinch::kEchoTextCapacity);
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    std::size_t total = 0;
    for (long i = 0; i < calls; ++i) {
        // Through a volatile pointer, so that no call is folded away.
        marrowfinch::EchoWriter volatile call = writer;
        total += call(bytes, payload.size(), out.data());
    }
    std::printf("%zu\n", total);
    return 0;
}

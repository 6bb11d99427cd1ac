// libFuzzer target for vesk-host's binary reader: any bytes, read as a
// library file, must give a reading or an error, never a crash, a read
// outside what was read, or a hang. The seeds (binary_corpus/) are small
// ELF and PE libraries with load-time code, relocations and symbols.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "binary/library_file.h"

namespace {

// One file per fuzzing process, rewritten for each input.
const std::string& input_path() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr ? folder : "/tmp") + "/fuzz_binary_reader." +
               std::to_string(getpid());
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = input_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0) static_cast<void>(std::fwrite(data, 1, size, file));
    static_cast<void>(std::fclose(file));
    std::string error;
    const auto read = marrowfinch::vesk::read_library_file(path, error);
    if (!read && error.empty()) __builtin_trap();  // a failure always says why
    return 0;
}

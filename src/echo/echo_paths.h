// Every echo path this build has, best first, with whether this processor
// can run it: read by the choice of path, the tests, the benchmarks and the
// fuzzer, so that a path added here is chosen, swept, timed and fuzzed.
#pragma once

#include <cstddef>
#include <span>

namespace marrowfinch {

using EchoWriter = std::size_t (*)(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept;

enum class EchoPathId : unsigned char { scalar, word, sse2, ssse3, avx2, avx512, neon };

struct EchoPath {
    EchoPathId id;
    const char* name;
    // Asks the processor (cpuid on x86-64): costly, so the choice asks once.
    bool (*available)() noexcept;
    EchoWriter write;
};

// Best first: the choice takes the first one available. The scalar path,
// last, runs everywhere.
std::span<const EchoPath> echo_paths() noexcept;

}  // namespace marrowfinch

// Every echo path this build has, best first, with whether this processor
// can run it: read by the choice of path, the tests, the benchmarks and the
// fuzzer, so that a path added here is chosen, swept, timed and fuzzed.
#pragma once

#include <array>
#include <cstddef>
#include <span>

// Which paths this build has (MARROWFINCH_HAVE_*, instruction_sets.h).
#include "cpu_features.h"
#include "echo_text.h"

namespace marrowfinch {

using EchoWriter = std::size_t (*)(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept;

struct EchoPath {
    const char* name;
    // Asks the processor (cpuid on x86-64): costly, so the choice asks once.
    bool (*available)() noexcept;
    EchoWriter write;
};

namespace echo_path_list {

inline constexpr bool always_available() noexcept { return true; }

// Each path once, under what the build must have for it.
inline constexpr std::array kEchoPaths = {
#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)
    EchoPath{"avx512", &cpu_has_avx512, &write_echo_text_avx512},
    EchoPath{"avx2", &cpu_has_avx2, &write_echo_text_avx2},
    EchoPath{"ssse3", &cpu_has_ssse3, &write_echo_text_ssse3},
#endif
#if defined(MARROWFINCH_HAVE_SSE2)
    EchoPath{"sse2", &always_available, &write_echo_text_sse2},
#endif
#if defined(MARROWFINCH_HAVE_NEON)
    EchoPath{"neon", &always_available, &write_echo_text_neon},
#endif
    EchoPath{"scalar", &always_available, &write_echo_text_scalar},
};
}  // namespace echo_path_list

// Best first: the choice takes the first one available. The scalar path,
// last, runs everywhere.
inline std::span<const EchoPath> echo_paths() noexcept { return echo_path_list::kEchoPaths; }

// The path write_echo_text() takes: the first of echo_paths() available
// (asked on the first call of either).
const EchoPath& chosen_echo_path() noexcept;

}  // namespace marrowfinch

// The AVX-512 echo writer built once more over emulated_avx512.h
// (cmake/EmulatedAvx512.cmake), for processors without AVX-512. Where its
// own steps stop, it goes on in the native AVX2 kernel, as the real writer
// does, so it runs only where the processor has AVX2
// (emulated_avx512_runs_here). Declared only where the build has it
// (MARROWFINCH_HAVE_EMULATED_AVX512).
#pragma once

#include <cstddef>

#if defined(MARROWFINCH_HAVE_EMULATED_AVX512)
#include "cpu_features.h"

namespace marrowfinch {
std::size_t write_echo_text_avx512_emulated(const unsigned char* payload, std::size_t length,
                                            char* out) noexcept;

inline bool emulated_avx512_runs_here() noexcept { return cpu_has_avx2(); }
}  // namespace marrowfinch
#endif

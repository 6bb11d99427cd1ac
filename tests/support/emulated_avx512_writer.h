// The AVX-512 echo writer built once more over emulated_avx512.h
// (cmake/EmulatedAvx512.cmake): it runs on any x86-64 processor. Declared
// only where the build has it (MARROWFINCH_HAVE_EMULATED_AVX512).
#pragma once

#include <cstddef>

#if defined(MARROWFINCH_HAVE_EMULATED_AVX512)
namespace marrowfinch {
std::size_t write_echo_text_avx512_emulated(const unsigned char* payload, std::size_t length,
                                            char* out) noexcept;
}  // namespace marrowfinch
#endif

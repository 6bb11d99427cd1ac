// The block kernel (block_kernel.h) on AVX2 (block_layer_avx2.h). Only
// called where cpu_has_avx2() says so: everything compiled for AVX2 here is
// internal to this file, or shared only with the AVX-512 writer's
// continuation, which compiles it for AVX2 alone too.
#include "ascii_escapes.h"
#include "cpu_features.h"
#include "echo_text.h"
#include "echo_units.h"
#include "escape_expansion.h"
#include "inlining.h"
#include "utf8_pair_errors.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS) && defined(MARROWFINCH_HAVE_SSE2)

#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "block_kernel.h"
#include "block_layer_avx2.h"

namespace marrowfinch {

std::size_t write_echo_text_avx2(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept {
    return kernel_echo_text_avx2(payload, length, 0, out, out);
}

}  // namespace marrowfinch

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#endif

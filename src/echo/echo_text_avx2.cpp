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

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)

#include <immintrin.h>

#include "target/avx2_begin.h"

#include "block_kernel.h"
#include "block_layer_avx2.h"

namespace marrowfinch {

std::size_t write_echo_text_avx2(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept {
    return kernel_echo_text_avx2(payload, length, 0, out, out);
}

}  // namespace marrowfinch

#include "target/avx2_end.h"

#endif

// Where the AVX-512 writer's steps stop (text that is not well-formed, a
// short dirty tail, escapes near the end of the buffer), it goes on in the
// block kernel (block_kernel.h) on AVX2's layer: compiled here for AVX2
// alone, as the AVX2 writer is, in a file of its own, since a file has one
// instruction set for the kernel and the AVX-512 steps' file has another.
// The kernel's code is the AVX2 writer's, which the linker keeps once.
// Only called from the AVX-512 writer, so where cpu_has_avx512() says so.
#include "cpu_features.h"
#include "echo_text.h"

#include <cstddef>

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)

#include <immintrin.h>

#include "target/avx2_begin.h"

#include "block_kernel.h"
#include "block_layer_avx2.h"

namespace marrowfinch {

std::size_t continue_echo_text_avx512(const unsigned char* payload, std::size_t length,
                                      std::size_t from, char* start, char* out) noexcept {
    return kernel_echo_text_avx2(payload, length, from, start, out);
}

}  // namespace marrowfinch

#include "target/avx2_end.h"

#endif

// The echo writer for processors with AVX2: the payload's clean leading
// text, by far the common case, goes 64 bytes per step; from the first block
// that needs escaping or holds non-ASCII bytes on, the SSE2 writer takes
// over. Only called where cpu_features says AVX2 is there.
#include "cpu_features.h"
#include "echo_text.h"

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS) && defined(MARROWFINCH_HAVE_SSE2)

#include <immintrin.h>

namespace marrowfinch {
namespace {

// Copies the payload's leading 64-byte blocks that need no escaping (no
// control byte, quote, backslash or byte of 0x80 and above) to `out` and
// returns how many bytes it copied. The last block it stores may be dirty;
// whoever goes on from there writes over it.
MARROWFINCH_TARGET("avx2")
std::size_t copy_clean_blocks_avx2(const unsigned char* payload, std::size_t window,
                                   char* out) noexcept {
    const __m256i space = _mm256_set1_epi8(0x20);
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    std::size_t done = 0;
    while (window - done >= 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(payload + done));
        const __m256i high =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(payload + done + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done + 32), high);
        // Signed comparison: bytes of 0x80 and above are below the space too.
        const __m256i controls =
            _mm256_or_si256(_mm256_cmpgt_epi8(space, low), _mm256_cmpgt_epi8(space, high));
        const __m256i quotes =
            _mm256_or_si256(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote));
        const __m256i backslashes =
            _mm256_or_si256(_mm256_cmpeq_epi8(low, backslash), _mm256_cmpeq_epi8(high, backslash));
        const __m256i any = _mm256_or_si256(controls, _mm256_or_si256(quotes, backslashes));
        if (_mm256_testz_si256(any, any) == 0) break;
        done += 64;
    }
    return done;
}

}  // namespace

std::size_t write_echo_text_avx2(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept {
    const std::size_t done = copy_clean_blocks_avx2(payload, echo_window(length), out);
    return continue_echo_text_sse2(payload, length, done, out, out + done);
}

}  // namespace marrowfinch

#endif

// The block kernel (block_kernel.h) on SSSE3: 16 bytes per block, the nibble
// lookups by PSHUFB. Every x86-64 since about 2008 has it, bar a few AMD K10
// cores. The SSSE3 writer starts in the SSE2 writer's blocks
// (echo_text_sse2.cpp), which write clean text and ASCII with a few escapes
// faster, and goes on here from the first block that the kernel writes
// faster. Only called where cpu_has_ssse3() says so: everything compiled for
// SSSE3 here is internal to this file.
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

#include <tmmintrin.h>

#include "target/ssse3_begin.h"

#include "block_kernel.h"

namespace marrowfinch {
namespace {

struct Ssse3 {
    using Vec = __m128i;
    using Half = __m128i;
    using Bits = std::uint32_t;
    static constexpr std::size_t kWidth = 16;
    static constexpr unsigned kBitsPerByte = 1;

    static Vec load(const unsigned char* at) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    }
    static void store(char* at, Vec value) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
    }
    static Vec splat(std::uint8_t byte) noexcept { return _mm_set1_epi8(static_cast<char>(byte)); }
    static Vec table(const utf8_pairs::NibbleTable& entries) noexcept {
        return load(entries.data());
    }
    static Vec lookup(Vec entries, Vec indices) noexcept {
        return _mm_shuffle_epi8(entries, indices);
    }
    static Vec high_nibbles(Vec value, Vec low_nibble) noexcept {
        return _mm_and_si128(_mm_srli_epi16(value, 4), low_nibble);
    }
    static Vec both(Vec a, Vec b) noexcept { return _mm_and_si128(a, b); }
    static Vec both_not(Vec a, Vec b) noexcept { return _mm_andnot_si128(b, a); }
    static Vec either(Vec a, Vec b) noexcept { return _mm_or_si128(a, b); }
    static Vec differ(Vec a, Vec b) noexcept { return _mm_xor_si128(a, b); }
    static Vec minus_saturated(Vec a, Vec b) noexcept { return _mm_subs_epu8(a, b); }
    template <int n>
    static Vec before(Vec value, Vec previous) noexcept {
        return _mm_alignr_epi8(value, previous, 16 - n);
    }
    static Vec below(Vec a, Vec b) noexcept { return _mm_cmplt_epi8(a, b); }
    static Vec equal(Vec a, Vec b) noexcept { return _mm_cmpeq_epi8(a, b); }
    static Bits bits(Vec lanes) noexcept { return static_cast<Bits>(_mm_movemask_epi8(lanes)); }
    static Bits high_bits(Vec value) noexcept { return bits(value); }
    static std::uint32_t byte_mask(Vec lanes) noexcept { return bits(lanes); }
    // Lanes below 16 look up; adding 0x70 with saturation sets bit 7, which
    // PSHUFB reads as zero, in all others and keeps the low nibble of these.
    static Vec small_lookup(Vec entries, Vec bytes, Vec bias) noexcept {
        return _mm_shuffle_epi8(entries, _mm_adds_epu8(bytes, bias));
    }
    static Half half_splat(std::uint8_t byte) noexcept { return splat(byte); }
    static Half row(const escape_expansion::Row& lanes) noexcept { return load(lanes.data()); }
    static Half shuffle(Half source, Half lanes) noexcept {
        return _mm_shuffle_epi8(source, lanes);
    }
    static void store_half(char* at, Half value) noexcept { store(at, value); }
    // Group g's eight bytes, then the eight of `after`.
    template <std::size_t g>
    static Half group(Vec value, Half after) noexcept {
        static_assert(g < 2);
        if constexpr (g == 0) return _mm_unpacklo_epi64(value, after);
        return _mm_unpackhi_epi64(value, after);
    }
    static bool any(Vec value) noexcept {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(value, _mm_setzero_si128())) != 0xFFFF;
    }
};

}  // namespace

std::size_t continue_echo_text_ssse3(const unsigned char* payload, std::size_t length,
                                     std::size_t from, char* start, char* out) noexcept {
    return block_kernel::write_echo_text<Ssse3>(payload, length, from, start, out);
}

}  // namespace marrowfinch

#include "target/ssse3_end.h"

#endif

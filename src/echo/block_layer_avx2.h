// The block kernel's layer for AVX2: 32 bytes per block, the nibble lookups
// by VPSHUFB in each 128-bit lane. The AVX2 writer runs the kernel on it,
// and so does the AVX-512 writer where its own steps stop.
// Include this only inside an AVX2 target region (target/avx2_begin.h and
// no other: both files that include it compile it so), and after
// block_kernel.h. The layer, and the kernel's code on it, is then the same
// in both files, so the linker keeps one copy of it for both writers; a file
// that compiled it for another instruction set would break that, since the
// linker could keep that file's copy and run it in the other.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "block_kernel.h"
#include "escape_expansion.h"
#include "inlining.h"
#include "utf8_pair_errors.h"

namespace marrowfinch {

struct Avx2 {
    using Vec = __m256i;
    using Half = __m128i;
    using Bits = std::uint32_t;
    static constexpr std::size_t kWidth = 32;
    static constexpr unsigned kBitsPerByte = 1;

    static Vec load(const unsigned char* at) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }
    static void store(char* at, Vec value) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
    }
    static Vec splat(std::uint8_t byte) noexcept {
        return _mm256_set1_epi8(static_cast<char>(byte));
    }
    static Vec table(const utf8_pairs::NibbleTable& entries) noexcept {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data())));
    }
    static Vec lookup(Vec entries, Vec indices) noexcept {
        return _mm256_shuffle_epi8(entries, indices);
    }
    static Vec high_nibbles(Vec value, Vec low_nibble) noexcept {
        return _mm256_and_si256(_mm256_srli_epi16(value, 4), low_nibble);
    }
    static Vec both(Vec a, Vec b) noexcept { return _mm256_and_si256(a, b); }
    static Vec both_not(Vec a, Vec b) noexcept { return _mm256_andnot_si256(b, a); }
    static Vec either(Vec a, Vec b) noexcept { return _mm256_or_si256(a, b); }
    static Vec differ(Vec a, Vec b) noexcept { return _mm256_xor_si256(a, b); }
    static Vec minus_saturated(Vec a, Vec b) noexcept { return _mm256_subs_epu8(a, b); }
    // The byte shift crosses the middle of the register: each half is
    // shifted against the half that comes before it, the low one against the
    // high half of `previous`.
    template <int n>
    static Vec before(Vec value, Vec previous) noexcept {
        const Vec halves_before = _mm256_permute2x128_si256(previous, value, 0x21);
        return _mm256_alignr_epi8(value, halves_before, 16 - n);
    }
    static Vec below(Vec a, Vec b) noexcept { return _mm256_cmpgt_epi8(b, a); }
    static Vec equal(Vec a, Vec b) noexcept { return _mm256_cmpeq_epi8(a, b); }
    static Bits bits(Vec lanes) noexcept { return static_cast<Bits>(_mm256_movemask_epi8(lanes)); }
    static Bits high_bits(Vec value) noexcept { return bits(value); }
    static bool any(Vec value) noexcept { return _mm256_testz_si256(value, value) == 0; }
    static std::uint32_t byte_mask(Vec lanes) noexcept { return bits(lanes); }
    // Lanes below 16 look up; adding 0x70 with saturation sets bit 7, which
    // VPSHUFB reads as zero, in all others and keeps the low nibble of these.
    static Vec small_lookup(Vec entries, Vec bytes, Vec bias) noexcept {
        return _mm256_shuffle_epi8(entries, _mm256_adds_epu8(bytes, bias));
    }
    static Half half_splat(std::uint8_t byte) noexcept {
        return _mm_set1_epi8(static_cast<char>(byte));
    }
    static Half row(const escape_expansion::Row& lanes) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.data()));
    }
    static Half shuffle(Half source, Half lanes) noexcept {
        return _mm_shuffle_epi8(source, lanes);
    }
    static void store_half(char* at, Half value) noexcept {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
    }
    // Group g's eight bytes, then the eight of `after`.
    template <std::size_t g>
    static Half group(Vec value, Half after) noexcept {
        static_assert(g < 4);
        const Half half =
            g < 2 ? _mm256_castsi256_si128(value) : _mm256_extracti128_si256(value, 1);
        if constexpr (g % 2 == 0) return _mm_unpacklo_epi64(half, after);
        return _mm_unpackhi_epi64(half, after);
    }
};

// The kernel on this layer, out of line: one copy for both writers.
MARROWFINCH_NOINLINE inline std::size_t kernel_echo_text_avx2(const unsigned char* payload,
                                                              std::size_t length, std::size_t from,
                                                              char* start, char* out) noexcept {
    return block_kernel::write_echo_text<Avx2>(payload, length, from, start, out);
}

}  // namespace marrowfinch

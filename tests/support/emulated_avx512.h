// The AVX-512 intrinsics that the AVX-512 echo writer uses, written out one
// byte at a time as the instruction set reference defines them, so that the
// tests can run that writer's own code on a processor without AVX-512.
// Included first (-include) when tests/CMakeLists.txt compiles
// src/echo/echo_text_avx512.cpp once more with MARROWFINCH_EMULATED_AVX512,
// which leaves out the file's target pragma: nothing in it then needs more
// than the build's baseline.
//
// Each intrinsic becomes a function of the same name in namespace
// emulated_avx512, through a macro; the vector type is a plain struct, and
// masked loads and stores touch only the bytes their mask selects, as the
// processor does, so the sanitizers see the same reads and writes.
//
// (Debian's SIMDe 0.7.4 has no byte compress or expand, no masked byte
// loads and stores and no byte alignr for 512 bits, and its alias of
// _mm512_mask_cmpge_epi8_mask takes four arguments.)
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The compiler's own declarations of these names need the AVX-512 target;
// the writer's #include <immintrin.h> is left with nothing to add.
#define _IMMINTRIN_H_INCLUDED
#define __IMMINTRIN_H

namespace emulated_avx512 {

struct Zmm {
    alignas(64) std::uint8_t byte[64];
};
using Mask64 = std::uint64_t;
using Mask16 = std::uint16_t;
using Mask8 = std::uint8_t;

// The block kernel keeps its constants in registers with an empty asm
// statement; an emulated vector is not a register, and needs no hiding.
// (Found by argument-dependent lookup before the kernel's template.)
inline Zmm opaque(Zmm value) noexcept { return value; }

inline bool lane(Mask64 mask, unsigned j) noexcept { return ((mask >> j) & 1) != 0; }

template <class F>
inline Zmm each_byte(F f) noexcept {
    Zmm r{};
    for (unsigned j = 0; j < 64; ++j) r.byte[j] = static_cast<std::uint8_t>(f(j));
    return r;
}

template <class F>
inline Mask64 each_bit(F f) noexcept {
    Mask64 m = 0;
    for (unsigned j = 0; j < 64; ++j) m |= Mask64{f(j) ? 1u : 0u} << j;
    return m;
}

inline Zmm loadu_si512(const void* from) noexcept {
    Zmm r;
    std::memcpy(r.byte, from, 64);
    return r;
}

inline void storeu_si512(void* to, Zmm a) noexcept { std::memcpy(to, a.byte, 64); }

inline Zmm maskz_loadu_epi8(Mask64 k, const void* from) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    return each_byte([&](unsigned j) { return lane(k, j) ? bytes[j] : 0; });
}

inline void mask_storeu_epi8(void* to, Mask64 k, Zmm a) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(to);
    for (unsigned j = 0; j < 64; ++j) {
        if (lane(k, j)) bytes[j] = a.byte[j];
    }
}

inline Zmm setzero_si512() noexcept { return Zmm{}; }

inline Zmm set1_epi8(char value) noexcept {
    return each_byte([&](unsigned) { return static_cast<std::uint8_t>(value); });
}

inline Zmm set1_epi32(int value) noexcept {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    return each_byte([&](unsigned j) { return bytes[j % 4]; });
}

// The 16 bytes in each 128-bit lane, then zeros in each 32-bit lane not in k.
inline Zmm maskz_broadcast_i32x4(Mask16 k, __m128i a) noexcept {
    std::uint8_t bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), a);
    return each_byte([&](unsigned j) { return lane(k, j / 4) ? bytes[j % 16] : 0; });
}

inline Zmm and_si512(Zmm a, Zmm b) noexcept {
    return each_byte([&](unsigned j) { return a.byte[j] & b.byte[j]; });
}

inline Zmm or_si512(Zmm a, Zmm b) noexcept {
    return each_byte([&](unsigned j) { return a.byte[j] | b.byte[j]; });
}

inline std::int8_t as_signed(std::uint8_t byte) noexcept { return static_cast<std::int8_t>(byte); }

inline Mask64 cmpeq_epi8_mask(Zmm a, Zmm b) noexcept {
    return each_bit([&](unsigned j) { return a.byte[j] == b.byte[j]; });
}

inline Mask64 cmplt_epi8_mask(Zmm a, Zmm b) noexcept {
    return each_bit([&](unsigned j) { return as_signed(a.byte[j]) < as_signed(b.byte[j]); });
}

inline Mask64 mask_cmpge_epi8_mask(Mask64 k, Zmm a, Zmm b) noexcept {
    return k & each_bit([&](unsigned j) { return as_signed(a.byte[j]) >= as_signed(b.byte[j]); });
}

inline Mask64 mask_cmpneq_epi8_mask(Mask64 k, Zmm a, Zmm b) noexcept {
    return k & ~cmpeq_epi8_mask(a, b);
}

inline Mask64 movepi8_mask(Zmm a) noexcept {
    return each_bit([&](unsigned j) { return (a.byte[j] & 0x80) != 0; });
}

inline Mask64 test_epi8_mask(Zmm a, Zmm b) noexcept {
    return each_bit([&](unsigned j) { return (a.byte[j] & b.byte[j]) != 0; });
}

inline Mask64 mask_testn_epi8_mask(Mask64 k, Zmm a, Zmm b) noexcept {
    return k & ~test_epi8_mask(a, b);
}

inline Zmm mask_mov_epi8(Zmm src, Mask64 k, Zmm a) noexcept {
    return each_byte([&](unsigned j) { return lane(k, j) ? a.byte[j] : src.byte[j]; });
}

// Within each 128-bit lane: index bit 7 gives zero, else its low 4 bits
// pick a byte of the same lane of a.
inline Zmm shuffle_epi8(Zmm a, Zmm indices) noexcept {
    return each_byte([&](unsigned j) {
        const std::uint8_t index = indices.byte[j];
        return (index & 0x80) != 0 ? 0 : a.byte[(j & ~15u) | (index & 15u)];
    });
}

// Across the whole vector: the low 6 bits of each index pick a byte of a;
// lanes not in k keep src.
inline Zmm mask_permutexvar_epi8(Zmm src, Mask64 k, Zmm indices, Zmm a) noexcept {
    return each_byte(
        [&](unsigned j) { return lane(k, j) ? a.byte[indices.byte[j] & 63u] : src.byte[j]; });
}

inline Zmm srli_epi16(Zmm a, unsigned count) noexcept {
    Zmm r{};
    for (unsigned j = 0; j < 64; j += 2) {
        const unsigned word = a.byte[j] | (unsigned{a.byte[j + 1]} << 8);
        const unsigned shifted = count > 15 ? 0 : word >> count;
        r.byte[j] = static_cast<std::uint8_t>(shifted);
        r.byte[j + 1] = static_cast<std::uint8_t>(shifted >> 8);
    }
    return r;
}

inline Zmm subs_epu8(Zmm a, Zmm b) noexcept {
    return each_byte([&](unsigned j) { return a.byte[j] > b.byte[j] ? a.byte[j] - b.byte[j] : 0; });
}

// Each result bit is bit (a << 2 | b << 1 | c) of the truth table `table`,
// with a, b and c the bits in the same place of the three operands: the OR
// of the table's minterms.
inline Zmm ternarylogic_epi32(Zmm a, Zmm b, Zmm c, int table) noexcept {
    return each_byte([&](unsigned j) {
        unsigned result = 0;
        for (unsigned index = 0; index < 8; ++index) {
            if (((static_cast<unsigned>(table) >> index) & 1u) == 0) continue;
            const unsigned from_a = (index & 4u) != 0 ? a.byte[j] : ~unsigned{a.byte[j]};
            const unsigned from_b = (index & 2u) != 0 ? b.byte[j] : ~unsigned{b.byte[j]};
            const unsigned from_c = (index & 1u) != 0 ? c.byte[j] : ~unsigned{c.byte[j]};
            result |= from_a & from_b & from_c;
        }
        return result & 0xFFu;
    });
}

// Within each 128-bit lane: the bytes of a and b interleaved, from the low
// eight (unpacklo) or the high eight (unpackhi), a's first.
inline Zmm unpack_epi8(Zmm a, Zmm b, unsigned from) noexcept {
    return each_byte([&](unsigned j) {
        const unsigned source = (j & ~15u) + from + (j & 15u) / 2;
        return (j & 1u) == 0 ? a.byte[source] : b.byte[source];
    });
}
inline Zmm unpacklo_epi8(Zmm a, Zmm b) noexcept { return unpack_epi8(a, b, 0); }
inline Zmm unpackhi_epi8(Zmm a, Zmm b) noexcept { return unpack_epi8(a, b, 8); }

// Within each 128-bit lane: a's lane above b's, 32 bytes moved down by
// `shift` bytes, the low 16 kept.
inline Zmm alignr_epi8(Zmm a, Zmm b, int shift) noexcept {
    const auto count = static_cast<unsigned>(shift);
    return each_byte([&](unsigned j) -> unsigned {
        const unsigned base = j & ~15u;
        const unsigned at = (j & 15u) + count;
        if (at < 16) return b.byte[base + at];
        if (at < 32) return a.byte[base + at - 16];
        return 0;
    });
}

// Across the whole vector: a's 8 quadwords above b's, moved down by `shift`
// quadwords (mod 8), the low 8 kept; quadwords not in k are zero.
inline Zmm maskz_alignr_epi64(Mask8 k, Zmm a, Zmm b, int shift) noexcept {
    const auto count = static_cast<unsigned>(shift) & 7u;
    return each_byte([&](unsigned j) -> unsigned {
        if (!lane(k, j / 8)) return 0;
        const unsigned at = j + 8 * count;
        return at < 64 ? b.byte[at] : a.byte[at - 64];
    });
}

// The bytes of a in k, in order, in the low lanes; zeros above them.
inline Zmm maskz_compress_epi8(Mask64 k, Zmm a) noexcept {
    Zmm r{};
    unsigned next = 0;
    for (unsigned j = 0; j < 64; ++j) {
        if (lane(k, j)) r.byte[next++] = a.byte[j];
    }
    return r;
}

// The low bytes of a, in order, in the lanes of k; src in the others.
inline Zmm mask_expand_epi8(Zmm src, Mask64 k, Zmm a) noexcept {
    Zmm r = src;
    unsigned next = 0;
    for (unsigned j = 0; j < 64; ++j) {
        if (lane(k, j)) r.byte[j] = a.byte[next++];
    }
    return r;
}

inline Zmm maskz_expand_epi8(Mask64 k, Zmm a) noexcept { return mask_expand_epi8(Zmm{}, k, a); }

// BMI2: the bits of `value` under `mask`, packed low (pext), and the low
// bits of `value` spread to the bits of `mask` (pdep).
inline std::uint64_t pext_u64(std::uint64_t value, std::uint64_t mask) noexcept {
    std::uint64_t result = 0;
    unsigned next = 0;
    for (unsigned bit = 0; bit < 64; ++bit) {
        if (((mask >> bit) & 1) != 0) result |= ((value >> bit) & 1) << next++;
    }
    return result;
}

inline std::uint64_t pdep_u64(std::uint64_t value, std::uint64_t mask) noexcept {
    std::uint64_t result = 0;
    unsigned next = 0;
    for (unsigned bit = 0; bit < 64; ++bit) {
        if (((mask >> bit) & 1) != 0) result |= ((value >> next++) & 1) << bit;
    }
    return result;
}

}  // namespace emulated_avx512

#define __m512i emulated_avx512::Zmm
#define __mmask64 emulated_avx512::Mask64
#define _mm512_loadu_si512 emulated_avx512::loadu_si512
#define _mm512_storeu_si512 emulated_avx512::storeu_si512
#define _mm512_maskz_loadu_epi8 emulated_avx512::maskz_loadu_epi8
#define _mm512_mask_storeu_epi8 emulated_avx512::mask_storeu_epi8
#define _mm512_setzero_si512 emulated_avx512::setzero_si512
#define _mm512_set1_epi8 emulated_avx512::set1_epi8
#define _mm512_set1_epi32 emulated_avx512::set1_epi32
#define _mm512_maskz_broadcast_i32x4 emulated_avx512::maskz_broadcast_i32x4
#define _mm512_and_si512 emulated_avx512::and_si512
#define _mm512_or_si512 emulated_avx512::or_si512
#define _mm512_cmpeq_epi8_mask emulated_avx512::cmpeq_epi8_mask
#define _mm512_cmplt_epi8_mask emulated_avx512::cmplt_epi8_mask
#define _mm512_mask_cmpge_epi8_mask emulated_avx512::mask_cmpge_epi8_mask
#define _mm512_mask_cmpneq_epi8_mask emulated_avx512::mask_cmpneq_epi8_mask
#define _mm512_movepi8_mask emulated_avx512::movepi8_mask
#define _mm512_test_epi8_mask emulated_avx512::test_epi8_mask
#define _mm512_mask_testn_epi8_mask emulated_avx512::mask_testn_epi8_mask
#define _mm512_mask_mov_epi8 emulated_avx512::mask_mov_epi8
#define _mm512_shuffle_epi8 emulated_avx512::shuffle_epi8
#define _mm512_mask_permutexvar_epi8 emulated_avx512::mask_permutexvar_epi8
#define _mm512_srli_epi16 emulated_avx512::srli_epi16
#define _mm512_subs_epu8 emulated_avx512::subs_epu8
#define _mm512_ternarylogic_epi32 emulated_avx512::ternarylogic_epi32
#define _mm512_unpacklo_epi8 emulated_avx512::unpacklo_epi8
#define _mm512_unpackhi_epi8 emulated_avx512::unpackhi_epi8
#define _mm512_alignr_epi8 emulated_avx512::alignr_epi8
#define _mm512_maskz_alignr_epi64 emulated_avx512::maskz_alignr_epi64
#define _mm512_maskz_compress_epi8 emulated_avx512::maskz_compress_epi8
#define _mm512_mask_expand_epi8 emulated_avx512::mask_expand_epi8
#define _mm512_maskz_expand_epi8 emulated_avx512::maskz_expand_epi8
#define _pext_u64 emulated_avx512::pext_u64
#define _pdep_u64 emulated_avx512::pdep_u64

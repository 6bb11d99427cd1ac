// The block kernel (block_kernel.h) on NEON, which every aarch64 processor
// has: 16 bytes per block, the nibble lookups by TBL. NEON has no byte mask
// move; SHRN packs each comparison's byte lane into 4 bits of a 64-bit word.
#include "ascii_escapes.h"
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

#if defined(MARROWFINCH_HAVE_NEON)

#include <arm_neon.h>

#include "block_kernel.h"

namespace marrowfinch {
namespace {

struct Neon {
    using Vec = uint8x16_t;
    using Half = uint8x16_t;
    using Bits = std::uint64_t;
    static constexpr std::size_t kWidth = 16;
    static constexpr unsigned kBitsPerByte = 4;

    static Vec load(const unsigned char* at) noexcept { return vld1q_u8(at); }
    static void store(char* at, Vec value) noexcept {
        vst1q_u8(reinterpret_cast<std::uint8_t*>(at), value);
    }
    static Vec splat(std::uint8_t byte) noexcept { return vdupq_n_u8(byte); }
    static Vec table(const utf8_pairs::NibbleTable& entries) noexcept {
        return vld1q_u8(entries.data());
    }
    static Vec lookup(Vec entries, Vec indices) noexcept { return vqtbl1q_u8(entries, indices); }
    // A byte shift: nothing comes in from the next byte to mask off.
    static Vec high_nibbles(Vec value, Vec /*low_nibble*/) noexcept { return vshrq_n_u8(value, 4); }
    static Vec both(Vec a, Vec b) noexcept { return vandq_u8(a, b); }
    static Vec both_not(Vec a, Vec b) noexcept { return vbicq_u8(a, b); }
    static Vec either(Vec a, Vec b) noexcept { return vorrq_u8(a, b); }
    static Vec differ(Vec a, Vec b) noexcept { return veorq_u8(a, b); }
    static Vec minus_saturated(Vec a, Vec b) noexcept { return vqsubq_u8(a, b); }
    template <int n>
    static Vec before(Vec value, Vec previous) noexcept {
        return vextq_u8(previous, value, 16 - n);
    }
    static Vec below(Vec a, Vec b) noexcept {
        return vcltq_s8(vreinterpretq_s8_u8(a), vreinterpretq_s8_u8(b));
    }
    static Vec equal(Vec a, Vec b) noexcept { return vceqq_u8(a, b); }
    // Byte lane k of 0 or 0xFF becomes bits 4k..4k+3; the top one is kept.
    static Bits bits(Vec lanes) noexcept {
        const uint8x8_t packed = vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4);
        return vget_lane_u64(vreinterpret_u64_u8(packed), 0) & 0x8888888888888888u;
    }
    static Bits high_bits(Vec value) noexcept {
        return bits(vcltq_s8(vreinterpretq_s8_u8(value), vdupq_n_s8(0)));
    }
    static bool any(Vec value) noexcept { return vmaxvq_u8(value) != 0; }
    // One bit per lane: each lane keeps its own bit, and each half adds up.
    static std::uint32_t byte_mask(Vec lanes) noexcept {
        static constexpr std::uint8_t kLaneBits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                       1, 2, 4, 8, 16, 32, 64, 128};
        const Vec kept = vandq_u8(lanes, vld1q_u8(kLaneBits));
        return vaddv_u8(vget_low_u8(kept)) | (std::uint32_t{vaddv_u8(vget_high_u8(kept))} << 8);
    }
    // TBL reads lanes of 16 and above as zero.
    static Vec small_lookup(Vec entries, Vec bytes, Vec /*bias*/) noexcept {
        return vqtbl1q_u8(entries, bytes);
    }
    static Half half_splat(std::uint8_t byte) noexcept { return splat(byte); }
    static Half row(const escape_expansion::Row& lanes) noexcept { return vld1q_u8(lanes.data()); }
    static Half shuffle(Half source, Half lanes) noexcept { return vqtbl1q_u8(source, lanes); }
    static void store_half(char* at, Half value) noexcept { store(at, value); }
    // Group g's eight bytes, then the eight of `after`.
    template <std::size_t g>
    static Half group(Vec value, Half after) noexcept {
        static_assert(g < 2);
        if constexpr (g == 0) return vcombine_u8(vget_low_u8(value), vget_low_u8(after));
        return vcombine_u8(vget_high_u8(value), vget_low_u8(after));
    }
};

}  // namespace

std::size_t write_echo_text_neon(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept {
    return block_kernel::write_echo_text<Neon>(payload, length, 0, out, out);
}

}  // namespace marrowfinch

#endif

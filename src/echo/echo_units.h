// One unit of the echo at a time: the UTF-8 decoding that every path falls
// back to, and the writing of one unit, escaped or replaced. The scalar path
// is nothing but this; the block paths use it for what they cannot take whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ascii_escapes.h"
#include "inlining.h"

namespace marrowfinch::echo_units {

// What a lead byte of 0x80 or above allows (the Unicode Standard's table of
// well-formed UTF-8 byte sequences): the sequence length, and the range of
// the second byte, which is narrower than 80..BF after E0, ED, F0 and F4.
// Length 0 marks a byte that cannot start a sequence.
struct LeadByte {
    std::uint8_t length;
    std::uint8_t second_min;
    std::uint8_t second_max;
};

inline constexpr auto kLeadBytes = [] {
    std::array<LeadByte, 128> table{};
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        LeadByte lead{0, 0x80, 0xBF};
        if (byte >= 0xC2 && byte <= 0xDF) lead.length = 2;
        if (byte >= 0xE0 && byte <= 0xEF) lead.length = 3;
        if (byte >= 0xF0 && byte <= 0xF4) lead.length = 4;
        if (byte == 0xE0) lead.second_min = 0xA0;
        if (byte == 0xED) lead.second_max = 0x9F;
        if (byte == 0xF0) lead.second_min = 0x90;
        if (byte == 0xF4) lead.second_max = 0x8F;
        table[byte - 0x80] = lead;
    }
    return table;
}();

struct Unit {
    std::size_t size;
    bool well_formed;
};

// The unit that starts at a byte of 0x80 or above: a well-formed sequence,
// or else its maximal ill-formed subpart (the lead byte and the continuation
// bytes that still fit a well-formed sequence), never less than one byte.
// The one decoding of every path: the four-byte units' checks
// (quad_units.h) are held to it at compile time.
MARROWFINCH_ALWAYS_INLINE constexpr Unit decode_non_ascii(const unsigned char* at,
                                                          std::size_t available) noexcept {
    const LeadByte lead = kLeadBytes[at[0] - 0x80u];
    if (lead.length == 0 || available < 2 || at[1] < lead.second_min || at[1] > lead.second_max) {
        return {1, false};
    }
    for (std::size_t k = 2; k < lead.length; ++k) {
        if (k >= available || (at[k] & 0xC0u) != 0x80u) return {k, false};
    }
    return {lead.length, true};
}

inline constexpr char kReplacementCharacter[4] = "\xEF\xBF\xBD";

// Writes the unit at payload[i] and advances `i` and `out`. Returns false,
// writing nothing, when the unit reaches past `window`. kOneByteUnitsFit:
// the caller knows i < window, so a unit of one byte needs no window test.
// Both forms are right; each loop is given the one GCC compiles shorter for
// it (the scalar writer's loop the plain one, the block paths' unit loop
// this, which now takes only the window's last bytes: when it took whole
// ill-formed runs, 9 100 instructions against 11 570 on dense ill-formed
// text).
template <bool kOneByteUnitsFit = false>
MARROWFINCH_ALWAYS_INLINE bool write_unit(const unsigned char* payload, std::size_t length,
                                          std::size_t window, std::size_t& i, char*& out) noexcept {
    const unsigned byte = payload[i];
    if (byte < 0x80) {
        const AsciiEscape& escape = kAsciiEscapes[byte];
        std::memcpy(out, &escape, sizeof escape);
        out += escape.length;
        ++i;
        return true;
    }
    const Unit unit = decode_non_ascii(payload + i, length - i);
    if ((!kOneByteUnitsFit || unit.size > 1) && unit.size > window - i) return false;
    if (!unit.well_formed) {
        std::memcpy(out, kReplacementCharacter, 4);
        out += 3;
    } else if (length - i >= 4) {
        std::memcpy(out, payload + i, 4);
        out += unit.size;
    } else {
        std::memcpy(out, payload + i, unit.size);
        out += unit.size;
    }
    i += unit.size;
    return true;
}

// Where a run of units stopped: at `i` and `out`, which is short of `end`
// only when the unit at `i` reaches past the window.
struct UnitsEnd {
    std::size_t i;
    char* out;
};

// The units from payload[i], which starts one, up to the first unit
// boundary at or past `end` (at most `window`), written at `out`.
UnitsEnd write_units_until(const unsigned char* payload, std::size_t length, std::size_t window,
                           std::size_t i, std::size_t end, char* out) noexcept;

// Copies `count` bytes, at most kMost (at most 127), in two fixed-size
// copies that overlap where they must. The compiler writes each as plain
// loads and stores, where a copy of variable size would call the C library's
// memcpy: the Windows DLL would then import it, and the block paths' last
// bytes would pay for a call.
template <std::size_t kSize>
MARROWFINCH_ALWAYS_INLINE void copy_fixed(unsigned char* to, const unsigned char* from) noexcept {
    std::memcpy(to, from, kSize);
}

template <std::size_t kSize>
MARROWFINCH_ALWAYS_INLINE void copy_both_ends(unsigned char* to, const unsigned char* from,
                                              std::size_t count) noexcept {
    copy_fixed<kSize>(to, from);
    copy_fixed<kSize>(to + count - kSize, from + count - kSize);
}

template <std::size_t kMost>
MARROWFINCH_ALWAYS_INLINE void copy_short(unsigned char* to, const unsigned char* from,
                                          std::size_t count) noexcept {
    static_assert(kMost < 128);
    if constexpr (kMost >= 64) {
        if (count >= 64) return copy_both_ends<64>(to, from, count);
    }
    if constexpr (kMost >= 32) {
        if (count >= 32) return copy_both_ends<32>(to, from, count);
    }
    if (count >= 16) return copy_both_ends<16>(to, from, count);
    if (count >= 8) return copy_both_ends<8>(to, from, count);
    if (count >= 4) return copy_both_ends<4>(to, from, count);
    if (count >= 2) return copy_both_ends<2>(to, from, count);
    if (count == 1) to[0] = from[0];
}

}  // namespace marrowfinch::echo_units

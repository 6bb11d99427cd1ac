// The units four bytes at a time: a character is checked in one look at the
// four payload bytes from its lead byte, against a mask per lead byte, where
// decode_non_ascii (echo_units.h) goes byte by byte and branches on each.
// Both give the same units: echo_units.cpp holds the checks to that at
// compile time. For units whose four bytes the window holds: the runs of
// units that every vector path hands over (echo_units::write_units_until).
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ascii_escapes.h"
#include "echo_units.h"
#include "inlining.h"

namespace marrowfinch::echo_units {

// Which payload byte the first set bit of a word or a Quad lies in. A number
// loaded from memory holds the payload's first byte in its lowest bits on
// little-endian processors and in its highest on big-endian ones.
template <std::unsigned_integral Marks>
constexpr std::size_t first_marked_byte(Marks marks) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        return static_cast<unsigned>(std::countl_zero(marks)) / 8u;
    } else {
        return static_cast<unsigned>(std::countr_zero(marks)) / 8u;
    }
}

// The four payload bytes from a unit's first one, in one number: a well-formed
// character is checked at once against what its lead byte asks of them.
using Quad = std::uint32_t;

// Where the payload's byte `k` (0 to 3) lies in a Quad loaded from memory.
constexpr Quad at_byte(unsigned k, Quad value) noexcept {
    return std::endian::native == std::endian::big ? value << (8 * (3 - k)) : value << (8 * k);
}

// What a byte of 0x80 and above asks of the four bytes from it: the bits
// under `mask` equal to `expected`, that is each continuation byte
// 10xxxxxx, and the second byte inside its range where that range is one
// aligned block (A0..BF after E0, 80..9F after ED, 80..8F after F4). F0 asks
// for 90..BF, 80..BF less 80..8F, which no mask says: `floor` marks it. The
// first byte's lane of the mask holds the character's length and the floor
// mark, and the lane of `expected` the lead byte's own bits there, so that
// the check passes the first byte whatever it holds. A byte that starts
// nothing has an empty mask and asks for a second byte of 0xFF. The first
// byte that breaks the check ends the maximal ill-formed subpart, which is
// never empty.
struct LeadCheck {
    Quad mask;
    Quad expected;
};

constexpr unsigned kFloorMark = 0x08;
constexpr Quad kFloorBits = 0x30;  // 80..BF reaches 90 when one of these is set

constexpr LeadCheck lead_check(unsigned byte) noexcept {
    const LeadByte lead = kLeadBytes[byte - 0x80];
    if (lead.length == 0) return {0, at_byte(1, 0xFF)};
    LeadCheck check{};
    unsigned first_lane = lead.length;
    // The second byte: 80..BF, narrowed from below or from above.
    const unsigned span = lead.second_max - lead.second_min + 1u;
    if ((span & (span - 1)) == 0 && lead.second_min % span == 0) {
        check.mask = at_byte(1, 0x100 - span);
        check.expected = at_byte(1, lead.second_min);
    } else {
        check.mask = at_byte(1, 0xC0);
        check.expected = at_byte(1, 0x80);
        first_lane |= kFloorMark;
    }
    for (unsigned k = 2; k < lead.length && k < sizeof(Quad); ++k) {
        check.mask |= at_byte(k, 0xC0);
        check.expected |= at_byte(k, 0x80);
    }
    check.mask |= at_byte(0, first_lane);
    check.expected |= at_byte(0, byte & first_lane);
    return check;
}

// One 64-bit load a unit: the mask in the low half, `expected` in the high.
inline constexpr auto kLeadChecks = [] {
    std::array<std::uint64_t, 128> table{};
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const LeadCheck check = lead_check(byte);
        table[byte - 0x80] = check.mask | std::uint64_t{check.expected} << 32;
    }
    return table;
}();

constexpr Quad mask_of(std::uint64_t check) noexcept { return static_cast<Quad>(check); }

// The bits of the four bytes from a lead byte that break what it asks; none
// for a well-formed character.
constexpr Quad broken_bits(std::uint64_t check, Quad quad) noexcept {
    Quad broken = (quad & mask_of(check)) ^ static_cast<Quad>(check >> 32);
    if ((mask_of(check) & at_byte(0, kFloorMark)) != 0 && (quad & at_byte(1, kFloorBits)) == 0) {
        broken |= at_byte(1, 0xFF);
    }
    return broken;
}

constexpr std::size_t character_length(std::uint64_t check) noexcept {
    constexpr unsigned kFirstLaneShift = std::endian::native == std::endian::big ? 24 : 0;
    return (mask_of(check) >> kFirstLaneShift) & 7;
}

// Writes an ASCII byte through the escape table; the escape's length comes
// from the same 8-byte load as its text.
MARROWFINCH_ALWAYS_INLINE char* write_ascii(char* out, unsigned byte) noexcept {
    std::uint64_t escape = 0;
    std::memcpy(&escape, &kAsciiEscapes[byte], sizeof escape);
    std::memcpy(out, &escape, sizeof escape);
    static_assert(offsetof(AsciiEscape, length) == sizeof escape - 1);
    const std::uint64_t length =
        std::endian::native == std::endian::big ? escape & 0xFF : escape >> 56;
    return out + length;
}

// Writes the unit at payload[i], a byte of 0x80 and above, as write_unit
// (echo_units.h) does, with the four bytes from it checked at once; the
// window must hold all four.
MARROWFINCH_ALWAYS_INLINE void write_non_ascii(const unsigned char* payload, unsigned byte,
                                               std::size_t& i, char*& out) noexcept {
    const std::uint64_t check = kLeadChecks[byte - 0x80];
    if (mask_of(check) == 0) {
        // A byte that starts nothing is a unit alone.
        std::memcpy(out, kReplacementCharacter, 4);
        out += 3;
        ++i;
        return;
    }
    Quad quad = 0;
    std::memcpy(&quad, payload + i, sizeof quad);
    const Quad broken = broken_bits(check, quad);
    if (broken == 0) [[likely]] {
        std::memcpy(out, &quad, sizeof quad);
        const std::size_t size = character_length(check);
        out += size;
        i += size;
        return;
    }
    // Ill-formed: the bytes before the first that breaks the check. Told by
    // branches, not counted from the bits: where the next unit starts is
    // then guessed, and the units after this one need not wait on its check
    // (the count made dense ill-formed text a third slower).
    std::memcpy(out, kReplacementCharacter, 4);
    out += 3;
    if ((broken & at_byte(1, 0xFF)) != 0) {
        ++i;
    } else if ((broken & at_byte(2, 0xFF)) != 0) {
        i += 2;
    } else {
        i += 3;
    }
}

}  // namespace marrowfinch::echo_units

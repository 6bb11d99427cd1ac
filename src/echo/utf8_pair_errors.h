// UTF-8 checked two bytes at a time, after Keiser and Lemire ("Validating
// UTF-8 In Less Than One Instruction Per Byte", 2021): each error class is a
// product of a condition on the first byte's high nibble, its low nibble and
// the second byte's high nibble, so three 16-entry lookups ANDed together
// flag every ill-formed pair. The one error that needs more context, a third
// or fourth byte that is not a continuation byte or a continuation byte that
// belongs to nothing, shows in bit 7 against the lead two or three bytes
// back: a byte must continue a character where the byte two back is E0 or
// above or the one three back is F0 or above, and the lookups set bit 7 for
// two continuation bytes in a row; the two must agree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace marrowfinch::utf8_pairs {

struct PairError {
    std::uint8_t bit;
    std::uint16_t first_high;  // nibble sets, bit n for nibble n
    std::uint16_t first_low;
    std::uint16_t second_high;
};

inline constexpr std::uint16_t kAnyNibble = 0xFFFF;
inline constexpr std::uint16_t kAsciiNibbles = 0x00FF;         // 0-7
inline constexpr std::uint16_t kContinuationNibbles = 0x0F00;  // 8-B
inline constexpr std::uint16_t kLeadNibbles = 0xF000;          // C-F

constexpr std::uint16_t nibble(unsigned n) { return static_cast<std::uint16_t>(1u << n); }

inline constexpr PairError kPairErrors[] = {
    // A lead byte not followed by a continuation byte.
    {0x01, kLeadNibbles, kAnyNibble, static_cast<std::uint16_t>(kAsciiNibbles | kLeadNibbles)},
    // A continuation byte after ASCII.
    {0x02, kAsciiNibbles, kAnyNibble, kContinuationNibbles},
    // E0 80..9F: overlong.
    {0x04, nibble(0xE), nibble(0x0), static_cast<std::uint16_t>(nibble(0x8) | nibble(0x9))},
    // F4 90..BF, F5..FF 90..BF: above U+10FFFF.
    {0x08, nibble(0xF), 0xFFF0,
     static_cast<std::uint16_t>(nibble(0x9) | nibble(0xA) | nibble(0xB))},
    // ED A0..BF: a surrogate.
    {0x10, nibble(0xE), nibble(0xD), static_cast<std::uint16_t>(nibble(0xA) | nibble(0xB))},
    // C0, C1: overlong.
    {0x20, nibble(0xC), static_cast<std::uint16_t>(nibble(0x0) | nibble(0x1)),
     kContinuationNibbles},
    // F0 80..8F: overlong; F5..FF 80..8F: above U+10FFFF.
    {0x40, nibble(0xF), 0xFFE1, nibble(0x8)},
    // Two continuation bytes in a row: right only as a third or fourth byte.
    {0x80, kContinuationNibbles, kAnyNibble, kContinuationNibbles},
};

using NibbleTable = std::array<std::uint8_t, 16>;

struct PairTables {
    NibbleTable first_high, first_low, second_high;
};

inline constexpr PairTables kPairTables = [] {
    PairTables tables{};
    for (const PairError& error : kPairErrors) {
        for (unsigned n = 0; n < 16; ++n) {
            const unsigned bit = 1u << n;
            if ((error.first_high & bit) != 0) tables.first_high[n] |= error.bit;
            if ((error.first_low & bit) != 0) tables.first_low[n] |= error.bit;
            if ((error.second_high & bit) != 0) tables.second_high[n] |= error.bit;
        }
    }
    return tables;
}();

// Subtracted with saturation from the byte two and three back: bit 7 is left
// set where that byte is E0 or above, F0 or above.
inline constexpr std::uint8_t kThreeByteLeadBound = 0xE0 - 0x80;
inline constexpr std::uint8_t kFourByteLeadBound = 0xF0 - 0x80;

// How many of the three bytes before `end`, the end of text checked
// well-formed but for a character cut there, belong to that character: 0
// when none does. In such text at most one of the three tests holds (any
// two would make an ill-formed pair), so the count is their sum, with no
// branch to guess wrong in text of short words.
inline std::size_t cut_character_bytes(const unsigned char* end) noexcept {
    return std::size_t{end[-1] >= 0xC0} + 2 * std::size_t{end[-2] >= 0xE0} +
           3 * std::size_t{end[-3] >= 0xF0};
}

}  // namespace marrowfinch::utf8_pairs

// Tables that lay out the two-byte escapes of eight ASCII bytes with one
// byte shuffle. The eight bytes sit in lanes 0-7 of a 16-byte register,
// each escaped one already turned into its escape's second byte, and a
// backslash in lane 8; row m of kShortEscapeRows, for the escaped bytes m
// (bit k for byte k), gives for each output byte the lane it comes from: a
// backslash before each escaped byte, the bytes in order, 8 + popcount(m)
// bytes in all (kShortEscapeLengths[m]).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ascii_escapes.h"

namespace marrowfinch::escape_expansion {

inline constexpr std::uint8_t kBackslashLane = 8;

using Row = std::array<std::uint8_t, 16>;

inline constexpr auto kShortEscapeRows = [] {
    std::array<Row, 256> rows{};
    for (unsigned m = 0; m < 256; ++m) {
        Row row{};
        row.fill(0x80);  // zeros past the text: they are written over later
        std::size_t out = 0;
        for (std::uint8_t k = 0; k < 8; ++k) {
            if ((m >> k) & 1u) row[out++] = kBackslashLane;
            row[out++] = k;
        }
        rows[m] = row;
    }
    return rows;
}();

inline constexpr auto kShortEscapeLengths = [] {
    std::array<std::uint8_t, 256> lengths{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned escaped = 0;
        for (unsigned k = 0; k < 8; ++k) escaped += (m >> k) & 1u;
        lengths[m] = static_cast<std::uint8_t>(8 + escaped);
    }
    return lengths;
}();

// For a control byte b below 16 with a two-byte escape (\b \t \n \f \r),
// b ^ kShortLetterDeltas[b] is its escape's second byte; 0 for the others,
// which are written \u00XX. The quote and the backslash are their own second
// bytes and need no entry.
inline constexpr auto kShortLetterDeltas = [] {
    std::array<std::uint8_t, 16> deltas{};
    for (unsigned b = 0; b < 16; ++b) {
        const AsciiEscape& escape = kAsciiEscapes[b];
        if (escape.length == 2) {
            deltas[b] = static_cast<std::uint8_t>(static_cast<unsigned char>(escape.bytes[1]) ^ b);
        }
    }
    return deltas;
}();

}  // namespace marrowfinch::escape_expansion

// How each ASCII byte is written inside a JSON string (RFC 8259): itself,
// a two-byte escape, or \u00XX for the control bytes without a short form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace marrowfinch {

// How one ASCII byte is written: up to 6 bytes and their count, in one
// 8-byte word so that the hot loop stores it without branching on the byte.
struct AsciiEscape {
    std::array<char, 7> bytes;
    std::uint8_t length;
};
static_assert(sizeof(AsciiEscape) == 8);

constexpr AsciiEscape escape_for(unsigned byte) {
    constexpr char kHex[] = "0123456789abcdef";
    AsciiEscape escape{};
    auto set = [&escape](std::initializer_list<char> text) {
        std::size_t at = 0;
        for (char c : text) escape.bytes[at++] = c;
        escape.length = static_cast<std::uint8_t>(at);
    };
    switch (byte) {
        case '"':
            set({'\\', '"'});
            break;
        case '\\':
            set({'\\', '\\'});
            break;
        case '\b':
            set({'\\', 'b'});
            break;
        case '\f':
            set({'\\', 'f'});
            break;
        case '\n':
            set({'\\', 'n'});
            break;
        case '\r':
            set({'\\', 'r'});
            break;
        case '\t':
            set({'\\', 't'});
            break;
        default:
            if (byte < 0x20) {
                set({'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]});
            } else {
                set({static_cast<char>(byte)});
            }
    }
    return escape;
}

inline constexpr auto kAsciiEscapes = [] {
    std::array<AsciiEscape, 128> table{};
    for (unsigned byte = 0; byte < 128; ++byte) table[byte] = escape_for(byte);
    return table;
}();

}  // namespace marrowfinch

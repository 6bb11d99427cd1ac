// The echo rules written the plainest way, one byte and one if at a time,
// with nothing shared with the plugin's writers: the oracle that the fuzzer
// and the tests hold the plugin to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marrowfinch::reference {

inline constexpr std::size_t kEchoedBytesAtMost = 450;

inline bool is_continuation(unsigned char byte, unsigned char low = 0x80,
                            unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

struct Unit {
    std::size_t size;
    bool well_formed;
};

// The unit that starts at text[at]: one ASCII byte, a well-formed UTF-8
// sequence, or the longest start of one that is still possible (at least the
// lead byte), which stands for one U+FFFD.
inline Unit unit_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {1, true};
    std::size_t needed = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead == 0xE0) {
        needed = 2;
        second_low = 0xA0;
    } else if (lead == 0xED) {
        needed = 2;
        second_high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        needed = 2;
    } else if (lead == 0xF0) {
        needed = 3;
        second_low = 0x90;
    } else if (lead == 0xF4) {
        needed = 3;
        second_high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        needed = 3;
    } else {
        return {1, false};
    }
    std::size_t size = 1;
    while (size <= needed && at + size < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at + size]);
        const bool fits =
            size == 1 ? is_continuation(byte, second_low, second_high) : is_continuation(byte);
        if (!fits) break;
        ++size;
    }
    return {size, size == needed + 1};
}

// The text that the echo carries, as a JSON parser reads it back: the units
// that lie wholly within the first 450 bytes, each ill-formed one as U+FFFD.
inline std::string decoded_echo(std::string_view payload) {
    const std::size_t window =
        payload.size() < kEchoedBytesAtMost ? payload.size() : kEchoedBytesAtMost;
    std::string text;
    std::size_t at = 0;
    while (at < window) {
        const Unit unit = unit_at(payload, at);
        if (at + unit.size > window) break;
        if (unit.well_formed) {
            text += payload.substr(at, unit.size);
        } else {
            text += "\xEF\xBF\xBD";
        }
        at += unit.size;
    }
    return text;
}

// The same text as it stands inside the reply's JSON string.
inline std::string escaped_echo(std::string_view decoded) {
    const char hex[] = "0123456789abcdef";
    std::string text;
    for (const char c : decoded) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"') {
            text += "\\\"";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (c == '\b') {
            text += "\\b";
        } else if (c == '\f') {
            text += "\\f";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (byte < 0x20) {
            text += "\\u00";
            text += hex[byte >> 4];
            text += hex[byte & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace marrowfinch::reference

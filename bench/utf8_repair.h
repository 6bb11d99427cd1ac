// What a host developer would write to hand a JSON writer only well-formed
// UTF-8, with the plugin's result: the units of a payload that end within
// its first kEchoWindow bytes, each ill-formed one (a maximal part of a
// sequence that cannot be completed, or a byte that starts none) replaced
// by U+FFFD. It walks the text unit by unit: the peers call it only past
// what simdjson found well-formed.
#pragma once

#include <cstddef>
#include <string_view>

namespace marrowfinch::bench {

inline constexpr std::size_t kEchoWindow = 450;

// The length of the unit at text[0, length): a whole character, or the
// maximal part of one that is ill-formed (1 to 3 bytes). Sets `well_formed`.
inline std::size_t utf8_unit(const unsigned char* text, std::size_t length, bool& well_formed) {
    const unsigned char lead = text[0];
    well_formed = true;
    if (lead < 0x80) return 1;
    std::size_t size = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        well_formed = false;
        return 1;
    }
    std::size_t at = 1;
    for (; at < size; ++at) {
        if (at >= length || text[at] < low || text[at] > high) {
            well_formed = false;
            return at;
        }
        low = 0x80;
        high = 0xBF;
    }
    return size;
}

// Appends the units of text[0, length) that end within its first `window`
// bytes to `out` (a std::string or a string of a JSON library), repaired:
// each run of well-formed units in one append.
template <typename String>
void append_repaired(String& out, const char* text, std::size_t length, std::size_t window) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (window > length) window = length;
    std::size_t run = 0;
    std::size_t at = 0;
    while (at < window) {
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        bool well_formed = false;
        const std::size_t size = utf8_unit(bytes + at, length - at, well_formed);
        if (at + size > window) break;
        if (!well_formed) {
            out.append(std::string_view(text + run, at - run));
            out.append(std::string_view("\xEF\xBF\xBD"));
            run = at + size;
        }
        at += size;
    }
    out.append(std::string_view(text + run, at - run));
}

}  // namespace marrowfinch::bench

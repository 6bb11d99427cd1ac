/*
 * Computes the echo a payload must bring in three stages: decode it into well-formed text cut at
 * the cap, escape that text for JSON, and wrap it in the reply's prefix and suffix. Each stage is
 * a function of its own, and none keeps state between calls.
 */
#include "echo_reference.h"

#include <cstdint>

#include "text/utf8_units.h"

namespace marrowfinch::vesk {

ReferenceUnit reference_next_unit(std::string_view bytes) {
    const Utf8Unit unit = next_utf8_unit(bytes);
    return {unit.length, unit.well_formed};
}

std::string reference_echo_decoded(std::string_view payload) {
    std::string out;
    std::size_t position = 0;
    while (position < payload.size()) {
        const Utf8Unit unit = next_utf8_unit(payload.substr(position));
        // The cap counts payload bytes, not output. A two-byte character at position 449 would end
        // at 451, past 450, so it is left out whole and the echo stops there.
        if (position + unit.length > kEchoCapBytes) break;
        if (unit.well_formed) {
            out += payload.substr(position, unit.length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        position += unit.length;
    }
    return out;
}

std::string reference_json_escaped(std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        // Unsigned, because a signed char would make bytes from 0x80 up negative and the test
        // below would take them for control characters.
        const auto byte = static_cast<std::uint8_t>(c);
        switch (c) {
            case '"':
                out += R"(\")";
                break;
            case '\\':
                out += R"(\\)";
                break;
            case '\b':
                out += R"(\b)";
                break;
            case '\f':
                out += R"(\f)";
                break;
            case '\n':
                out += R"(\n)";
                break;
            case '\r':
                out += R"(\r)";
                break;
            case '\t':
                out += R"(\t)";
                break;
            default:
                if (byte < 0x20U) {
                    out += R"(\u00)";
                    out += kHex[byte >> 4U];
                    out += kHex[byte & 0x0FU];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string reference_echo_text(std::string_view payload) {
    return reference_json_escaped(reference_echo_decoded(payload));
}

std::string reference_echo_payload(std::string_view payload) {
    return echo_payload(reference_echo_text(payload));
}

}  // namespace marrowfinch::vesk

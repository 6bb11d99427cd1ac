/*
 * Works out the expected echo of a payload in stages that keep no state. The payload is split into
 * units and capped, ill-formed units are replaced, the result is escaped for JSON, and the reply's
 * fixed text is put around it.
 */
#include "echo_reference.h"

#include <cstdint>

namespace marrowfinch::vesk {
namespace {

// The length is at least 1 even for an ill-formed unit, so a loop that steps by it always moves
// forward.
struct Unit {
    std::size_t length;
    bool well_formed;
};

// One well-formed character, or one maximal ill-formed subpart: the lead
// byte and the continuation bytes that could still have completed it.
Unit next_unit(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80U) return {1, true};
    std::size_t needed = 0;
    std::uint8_t second_low = 0x80U;
    std::uint8_t second_high = 0xBFU;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        needed = 1;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        needed = 2;
        // After E0 a lower second byte would be an overlong form; after ED a higher one would
        // encode a surrogate.
        if (lead == 0xE0U) second_low = 0xA0U;
        if (lead == 0xEDU) second_high = 0x9FU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        needed = 3;
        // Likewise F0 needs 90 or more to avoid an overlong form, and F4 at most 8F to stay within
        // U+10FFFF.
        if (lead == 0xF0U) second_low = 0x90U;
        if (lead == 0xF4U) second_high = 0x8FU;
    } else {
        // A stray continuation byte, or a lead that UTF-8 never uses (C0, C1, F5 and above), is a
        // unit by itself.
        return {1, false};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < needed; ++k, ++length) {
        if (length >= bytes.size()) return {length, false};
        const std::uint8_t low = k == 0 ? second_low : 0x80U;
        const std::uint8_t high = k == 0 ? second_high : 0xBFU;
        // The byte that does not fit is left to start the next unit: E2 82 41 gives an ill-formed
        // unit of 2, then "A".
        if (at(length) < low || at(length) > high) return {length, false};
    }
    return {length, true};
}

}  // namespace

ReferenceUnit reference_next_unit(std::string_view bytes) {
    const Unit unit = next_unit(bytes);
    return {unit.length, unit.well_formed};
}

std::string reference_echo_decoded(std::string_view payload) {
    std::string out;
    std::size_t position = 0;
    while (position < payload.size()) {
        const Unit unit = next_unit(payload.substr(position));
        // The cap counts payload bytes, not output. After 449 ASCII bytes a two-byte character
        // would end at 451, so it is dropped whole.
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
        // Unsigned, because a plain char may be negative from 0x80 up and would then pass for a
        // control character below.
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

#include "console/text_display.h"

#include <algorithm>

namespace marrowfinch::vesk {
namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += R"(\x)";
    out += kHex[byte >> 4U];
    out += kHex[byte & 0x0FU];
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

}  // namespace

std::size_t utf8_character_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80U) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80U;
    unsigned char high = 0xBFU;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        if (lead == 0xE0U) low = 0xA0U;
        if (lead == 0xEDU) high = 0x9FU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        if (lead == 0xF0U) low = 0x90U;
        if (lead == 0xF4U) high = 0x8FU;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(at(i))) return 0;
    }
    return length;
}

std::string displayable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_utf8_piece(bytes, [&out](std::string_view piece, bool well_formed) {
        const auto byte = static_cast<unsigned char>(piece[0]);
        const bool c1_control =
            piece.size() == 2 && byte == 0xC2U && static_cast<unsigned char>(piece[1]) < 0xA0U;
        if (!well_formed || c1_control) {
            for (const char c : piece) append_hex_escape(out, static_cast<unsigned char>(c));
        } else if (piece.size() > 1) {
            out.append(piece);
        } else if (byte == '\n') {
            out += R"(\n)";
        } else if (byte == '\t') {
            out += R"(\t)";
        } else if (byte == '\r') {
            out += R"(\r)";
        } else if (byte < 0x20U || byte == 0x7FU) {
            append_hex_escape(out, byte);
        } else {
            out += static_cast<char>(byte);
        }
    });
    return out;
}

std::string displayable_excerpt(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return displayable(bytes);
    // Cut at a character boundary so the excerpt itself stays readable.
    std::size_t cut = limit;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(bytes[cut]))) --cut;
    return displayable(bytes.substr(0, cut)) + "...(" + std::to_string(bytes.size()) + " bytes)";
}

std::string displayable_window(std::string_view bytes, std::size_t at, std::size_t radius) {
    at = std::min(at, bytes.size());
    std::size_t from = at > radius ? at - radius : 0;
    std::size_t to = std::min(bytes.size(), at + radius);
    // Cut at character boundaries so the window itself stays readable.
    while (from > 0 && is_continuation(static_cast<unsigned char>(bytes[from]))) --from;
    while (to < bytes.size() && is_continuation(static_cast<unsigned char>(bytes[to]))) ++to;
    std::string out = from > 0 ? "..." : "";
    out += displayable(bytes.substr(from, to - from));
    if (to < bytes.size()) out += "...";
    return out;
}

}  // namespace marrowfinch::vesk

/*
 * Decides for each UTF-8 piece of a text whether it is copied or written as an escape. `escaped`
 * does that walk for both displayable and terminal_safe, which differ only in the backslash, and
 * it asks `unshowable` about multi-byte and malformed pieces. The excerpt and the window first
 * pick a slice on character boundaries and then pass it to displayable, so their limits count
 * input bytes and the escaped result can be longer.
 */
#include "console/text_display.h"

#include <algorithm>

#include "text/utf8_units.h"

namespace marrowfinch::vesk {

void append_hex_escape(std::string& out, unsigned char byte) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += R"(\x)";
    out += kHex[byte >> 4U];
    out += kHex[byte & 0x0FU];
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

}  // namespace

// A well-formed `piece` must not be empty, since its first byte is read. U+0085 is C2 85 and
// counts as a C1 control, while U+00A0, C2 A0, lies just past that range and is shown.
bool unshowable(std::string_view piece, bool well_formed) {
    if (!well_formed) return true;
    const auto byte = static_cast<unsigned char>(piece[0]);
    if (piece.size() == 1) return byte < 0x20U || byte == 0x7FU;
    // C1 controls, which some terminals obey; the line and paragraph
    // separators and the byte-order mark, which show as nothing at all.
    const bool c1_control =
        piece.size() == 2 && byte == 0xC2U && static_cast<unsigned char>(piece[1]) < 0xA0U;
    return c1_control || piece == "\u2028" || piece == "\u2029" || piece == "\ufeff";
}

std::size_t utf8_character_length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const Utf8Unit unit = next_utf8_unit(bytes);
    return unit.well_formed ? unit.length : 0;
}

namespace {

std::string escaped(std::string_view bytes, bool escape_backslash) {
    std::string out;
    out.reserve(bytes.size());
    for_each_utf8_piece(bytes, [&out, escape_backslash](std::string_view piece, bool well_formed) {
        const auto byte = static_cast<unsigned char>(piece[0]);
        if (piece.size() > 1 || !well_formed) {
            // A refused piece gets one escape per byte: U+0085 comes out as \xc2\x85, a stray C3
            // as \xc3.
            if (unshowable(piece, well_formed)) {
                for (const char c : piece) append_hex_escape(out, static_cast<unsigned char>(c));
            } else {
                out.append(piece);
            }
        } else if (byte == '\n') {
            out += R"(\n)";
        } else if (byte == '\t') {
            out += R"(\t)";
        } else if (byte == '\r') {
            out += R"(\r)";
        } else if (byte == '\\' && escape_backslash) {
            out += R"(\\)";
        } else if (byte < 0x20U || byte == 0x7FU) {
            append_hex_escape(out, byte);
        } else {
            out += static_cast<char>(byte);
        }
    });
    return out;
}

}  // namespace

std::string displayable(std::string_view bytes) { return escaped(bytes, true); }

std::string terminal_safe(std::string_view text) { return escaped(text, false); }

std::string displayable_excerpt(std::string_view bytes, std::size_t limit) {
    // A text of exactly `limit` bytes is still shown whole, so bytes[limit] exists below. With
    // limit 96 and a three-byte character at bytes 95 to 97, the cut steps back from 96 to 95 and
    // drops that character entirely.
    if (bytes.size() <= limit) return displayable(bytes);
    // Cut at a character boundary so the excerpt itself stays readable.
    std::size_t cut = limit;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(bytes[cut]))) --cut;
    return displayable(bytes.substr(0, cut)) + "...(" + std::to_string(bytes.size()) + " bytes)";
}

std::string displayable_window(std::string_view bytes, std::size_t at, std::size_t radius) {
    // Clamped before `from` is derived, because substr throws for a start beyond the end. For 110
    // bytes, at 100 and radius 24 the window runs from 76 to 110, with "..." in front only.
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

std::string in_quotes(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    result += text;
    result += '"';
    return result;
}

}  // namespace marrowfinch::vesk

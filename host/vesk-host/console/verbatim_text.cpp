#include "console/verbatim_text.h"

#include <algorithm>
#include <array>

#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

// Unicode's White_Space characters that are not controls: what a strip of
// trailing white space may take besides the space.
bool is_white_space(std::string_view piece) {
    static constexpr std::array<std::string_view, 17> kSpaces = {
        " ",      "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
        "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u202f", "\u205f", "\u3000"};
    return std::ranges::find(kSpaces, piece) != kSpaces.end();
}

// Where the white space that ends `bytes` begins.
std::size_t trailing_white_space(std::string_view bytes) {
    std::size_t end = 0;
    std::size_t at = 0;
    for_each_utf8_piece(bytes, [&](std::string_view piece, bool well_formed) {
        at += piece.size();
        if (!well_formed || !is_white_space(piece)) end = at;
    });
    return end;
}

// Writes the text piece by piece, keeping count of the backslashes written
// as themselves since the last other byte: when that count is odd, the last
// of them would start an escape before an 'x' or an escape.
class VerbatimWriter {
public:
    explicit VerbatimWriter(std::size_t size) { out_.reserve(size); }

    void escape(std::string_view piece) {
        pair_last_backslash();
        for (const char c : piece) append_hex_escape(out_, static_cast<unsigned char>(c));
    }

    void keep(std::string_view piece) {
        if (piece == "x") pair_last_backslash();
        out_.append(piece);
        raw_backslashes_ = piece == "\\" ? raw_backslashes_ + 1 : 0;
    }

    std::string take() { return std::move(out_); }

private:
    void pair_last_backslash() {
        if (raw_backslashes_ % 2 == 1) {
            out_.pop_back();
            append_hex_escape(out_, '\\');
        }
        raw_backslashes_ = 0;
    }

    std::string out_;
    std::size_t raw_backslashes_ = 0;
};

}  // namespace

std::string verbatim(std::string_view bytes, VerbatimPlace place) {
    const std::size_t trailing = place.ends_line ? trailing_white_space(bytes) : bytes.size();
    VerbatimWriter writer(bytes.size());
    std::size_t at = 0;
    for_each_utf8_piece(bytes, [&](std::string_view piece, bool well_formed) {
        const bool name_break = place.name && (piece == " " || (at == 0 && piece == "!"));
        if (unshowable(piece, well_formed) || at >= trailing || name_break) {
            writer.escape(piece);
        } else {
            writer.keep(piece);
        }
        at += piece.size();
    });
    return writer.take();
}

std::optional<std::string> read_verbatim(std::string_view shown, std::string& error) {
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char c = shown[i];
        const char next = i + 1 < shown.size() ? shown[i + 1] : '\0';
        if (c != '\\' || (next != '\\' && next != 'x')) {
            out += c;
        } else if (next == '\\') {
            out += R"(\\)";
            ++i;
        } else {
            const int high = i + 2 < shown.size() ? hex_digit_value(shown[i + 2]) : -1;
            const int low = i + 3 < shown.size() ? hex_digit_value(shown[i + 3]) : -1;
            if (high < 0 || low < 0) {
                error = R"(\x needs two hex digits, at byte )" + std::to_string(i + 1) + ": \"" +
                        displayable_window(shown, i) + R"(" (a backslash before an x is \x5c))";
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 3;
        }
    }
    return out;
}

}  // namespace marrowfinch::vesk

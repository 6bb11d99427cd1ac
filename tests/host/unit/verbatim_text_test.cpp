// The verbatim display of transcript texts: what is shown as it is, what is
// escaped, and that any bytes read back.
#include "console/verbatim_text.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "console/text_display.h"
#include "models/echo_reference.h"

namespace marrowfinch::vesk {
namespace {

std::string read_back(std::string_view shown) {
    std::string error;
    const std::optional<std::string> bytes = read_verbatim(shown, error);
    EXPECT_TRUE(bytes.has_value()) << error << " in " << shown;
    return bytes.value_or("");
}

struct Shown {
    std::string_view bytes;
    VerbatimPlace place;
    std::string_view shown;
};

TEST(VerbatimText, ShowsPrintableTextAsItIsAndEscapesTheRest) {
    const VerbatimPlace payload;
    const VerbatimPlace name_alone{.ends_line = true, .name = true};
    const VerbatimPlace name_then_payload{.ends_line = false, .name = true};
    const std::array<Shown, 21> cases = {{
        // JSON as it is, its escapes included.
        {R"({"message":"echo from Vesk: She said \"grüß dich\""})", payload,
         R"({"message":"echo from Vesk: She said \"grüß dich\""})"},
        {R"("C:\\xyz \\\\x \u0001 \n")", payload, R"("C:\\xyz \\\\x \u0001 \n")"},
        // An unpaired backslash before an x, or before an escape, is one.
        {R"(\x41)", payload, R"(\x5cx41)"},
        {R"(\\\x)", payload, R"(\\\x5cx)"},
        {"\\\x01", payload, R"(\x5c\x01)"},
        {"\\\\\x01", payload, R"(\\\x01)"},
        {"a\\ ", payload, R"(a\x5c\x20)"},
        {R"(ends in \)", payload, R"(ends in \)"},
        // Control characters, bytes that are not UTF-8, what shows as nothing.
        {"a\nb\tc\rd\x7f", payload, R"(a\x0ab\x09c\x0dd\x7f)"},
        {"\xc2\x85 \xff \xe2\x82", payload, R"(\xc2\x85 \xff \xe2\x82)"},
        {"\u2028 \u2029 \ufeff", payload, R"(\xe2\x80\xa8 \xe2\x80\xa9 \xef\xbb\xbf)"},
        {"\u00e9\u00a0\u200bx", payload, "\u00e9\u00a0\u200bx"},
        // White space at the end of a line, and only there.
        {"two words  ", payload, R"(two words\x20\x20)"},
        {"a \u00a0\u3000", payload, R"(a\x20\xc2\xa0\xe3\x80\x80)"},
        {"   ", payload, R"(\x20\x20\x20)"},
        {"a b ", name_then_payload, R"(a\x20b\x20)"},
        {"a\u00a0", name_then_payload, "a\u00a0"},
        {"a\u00a0", name_alone, R"(a\xc2\xa0)"},
        // A name: its spaces, and a '!' that would make it a directive.
        {"!bang!", name_alone, R"(\x21bang!)"},
        {"", payload, ""},
        {"x", name_alone, "x"},
    }};
    for (const Shown& c : cases) {
        EXPECT_EQ(verbatim(c.bytes, c.place), c.shown) << "bytes: " << displayable(c.bytes);
        EXPECT_EQ(read_back(c.shown), c.bytes) << "shown: " << c.shown;
    }
}

TEST(VerbatimText, RefusesAnEscapeWithoutTwoHexDigits) {
    for (const std::string_view shown : {R"(\x)", R"(ab\x4)", R"(\xg0)", R"(\\\x)"}) {
        std::string error;
        EXPECT_FALSE(read_verbatim(shown, error).has_value()) << shown;
        EXPECT_NE(error.find("two hex digits"), std::string::npos) << error;
    }
}

// Bytes drawn to meet the rule's corners often: backslashes before x and
// before escapes, white space and invisible characters at the end.
std::string tricky_bytes(std::mt19937& random) {
    static constexpr std::array<std::string_view, 14> kPieces = {
        "\\", "\\", "x",  "x",      " ",      "\"",     "!",
        "0",  "\n", "\r", "\u00a0", "\u2028", "\ufeff", "\u00e9"};
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes;
    for (int n = length(random); n > 0; --n) {
        if (kind(random) == 0) {
            bytes += static_cast<char>(byte(random));
        } else {
            bytes += kPieces[piece(random)];
        }
    }
    return bytes;
}

TEST(VerbatimText, AnyBytesReadBackInEveryPlace) {
    std::mt19937 random(43);
    const std::array<VerbatimPlace, 3> places = {
        {{}, {.ends_line = false, .name = true}, {.ends_line = true, .name = true}}};
    for (int round = 0; round < 20000; ++round) {
        const std::string bytes = tricky_bytes(random);
        for (const VerbatimPlace place : places) {
            const std::string shown = verbatim(bytes, place);
            ASSERT_EQ(read_back(shown), bytes) << "shown: " << shown;
            ASSERT_EQ(shown.find_first_of(std::string_view("\0\n\r\t\x7f", 5)), std::string::npos)
                << shown;
            if (place.ends_line) {
                ASSERT_TRUE(shown.empty() || shown.back() != ' ') << shown;
            }
            if (place.name) {
                ASSERT_EQ(shown.find(' '), std::string::npos) << shown;
            }
        }
    }
}

TEST(VerbatimText, EveryEchoOfPrintableTextIsShownAsSent) {
    std::mt19937 random(7);
    int unchanged = 0;
    for (int round = 0; round < 5000; ++round) {
        const std::string echo = reference_echo_payload(tricky_bytes(random));
        bool printable = true;
        for_each_utf8_piece(echo, [&printable](std::string_view piece, bool well_formed) {
            printable = printable && !unshowable(piece, well_formed);
        });
        const std::string shown = verbatim(echo);
        if (printable) {
            ASSERT_EQ(shown, echo);
            ++unchanged;
        } else {
            ASSERT_EQ(read_back(shown), echo);
        }
    }
    EXPECT_GT(unchanged, 1000);  // the draw did reach printable echoes
}

}  // namespace
}  // namespace marrowfinch::vesk

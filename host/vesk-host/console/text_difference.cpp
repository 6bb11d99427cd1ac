/*
 * Tells where two texts first part, either by byte with the text around it or by column. Both ways
 * compare bytes, then step back to the start of a UTF-8 character so that excerpts do not begin
 * inside one, and both return an empty string for equal texts.
 */
#include "console/text_difference.h"

#include <algorithm>

#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

constexpr std::size_t kContextBytes = 12;

// UTF-8 continuation bytes have the form 10xxxxxx: in C3 A9, A9 is one and C3 is not.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

// Up to kContextBytes from `from` on, whole characters, "..." if cut.
std::string after(std::string_view text, std::size_t from) {
    // Without quotes, so it cannot be mistaken for text that reads "the end".
    if (from >= text.size()) return "the end";
    // Cut before escaping, so the limit counts bytes of the raw text; the loop then completes a
    // character that straddles it.
    std::size_t to = std::min(text.size(), from + kContextBytes);
    while (to < text.size() && is_continuation(text[to])) ++to;
    std::string shown = displayable(text.substr(from, to - from));
    if (to < text.size()) shown += "...";
    return in_quotes(shown);
}

}  // namespace

std::string first_difference(std::string_view expected, std::string_view actual) {
    // With both ends given, the scan stops at the shorter text: "abc" against "abcd" parts at byte
    // 3.
    const auto [e, a] =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    if (e == expected.end() && a == actual.end()) return {};
    const auto at = static_cast<std::size_t>(e - expected.begin());
    // Shown from the start of the character in which they part.
    std::size_t shown = at;
    while (shown > 0 && shown < expected.size() && is_continuation(expected[shown])) --shown;
    // With `shown` at 20 the context starts at byte 8, or a little earlier to keep a character
    // whole.
    std::size_t before = shown > kContextBytes ? shown - kContextBytes : 0;
    while (before > 0 && is_continuation(expected[before])) --before;
    std::string text = "first differs at byte " + std::to_string(at) + " (" +
                       std::to_string(actual.size()) + " bytes, expected " +
                       std::to_string(expected.size()) + ")";
    if (shown > 0) {
        text += ", after \"" + std::string(before > 0 ? "..." : "") +
                displayable(expected.substr(before, shown - before)) + "\"";
    }
    // One offset serves both texts, as they agree up to it. C3 A9 against C3 A8 differs at byte 1,
    // but both are shown from byte 0.
    return text + ": expected " + after(expected, shown) + ", got " + after(actual, shown);
}

namespace {

constexpr std::size_t kLongLine = 80;
constexpr std::size_t kColumnsAround = 16;

// The byte at which `columns` characters from `from` end, or the end.
std::size_t after_columns(std::string_view text, std::size_t from, std::size_t columns) {
    std::size_t at = from;
    while (at < text.size() && columns > 0) {
        ++at;
        while (at < text.size() && is_continuation(text[at])) ++at;
        --columns;
    }
    return at;
}

// How many characters come before byte `at`, the start of one.
std::size_t characters_before(std::string_view text, std::size_t at) {
    // `at` must not exceed the size of the text.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char byte) { return !is_continuation(byte); }));
}

// The lines are shown already, so their excerpts are too.
std::string excerpt(std::string_view line, std::size_t from) {
    const std::size_t to = after_columns(line, from, 2 * kColumnsAround);
    std::string shown = from > 0 ? "..." : "";
    shown += line.substr(from, to - from);
    if (to < line.size()) shown += "...";
    return in_quotes(shown);
}

}  // namespace

std::string column_difference(std::string_view expected, std::string_view actual) {
    const auto [e, a] =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    if (e == expected.end() && a == actual.end()) return {};
    auto at = static_cast<std::size_t>(e - expected.begin());
    while (at > 0 && at < expected.size() && is_continuation(expected[at])) --at;
    // Columns count characters from 1: after "é", two bytes long, comes column 2.
    const std::size_t column = characters_before(expected, at) + 1;
    std::string text = "first differs at column " + std::to_string(column);
    // Measured in bytes, not columns; short lines get no excerpt.
    if (std::max(expected.size(), actual.size()) <= kLongLine) return text;
    // At column 41 this skips 24 characters, so the difference is the 17th of the 32 that an
    // excerpt holds. The lines agree that far, so the offset fits both.
    const std::size_t from =
        column > kColumnsAround ? after_columns(expected, 0, column - 1 - kColumnsAround) : 0;
    return text + ": expected " + excerpt(expected, from) + ", actual " + excerpt(actual, from);
}

}  // namespace marrowfinch::vesk

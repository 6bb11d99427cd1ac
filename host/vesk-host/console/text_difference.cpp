#include "console/text_difference.h"

#include <algorithm>

#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

constexpr std::size_t kContextBytes = 12;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U; }

// Up to kContextBytes from `from` on, whole characters, "..." if cut.
std::string after(std::string_view text, std::size_t from) {
    if (from >= text.size()) return "the end";
    std::size_t to = std::min(text.size(), from + kContextBytes);
    while (to < text.size() && is_continuation(text[to])) ++to;
    std::string shown = displayable(text.substr(from, to - from));
    if (to < text.size()) shown += "...";
    return in_quotes(shown);
}

}  // namespace

std::string first_difference(std::string_view expected, std::string_view actual) {
    const auto [e, a] =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    if (e == expected.end() && a == actual.end()) return {};
    const auto at = static_cast<std::size_t>(e - expected.begin());
    // Shown from the start of the character in which they part.
    std::size_t shown = at;
    while (shown > 0 && shown < expected.size() && is_continuation(expected[shown])) --shown;
    std::size_t before = shown > kContextBytes ? shown - kContextBytes : 0;
    while (before > 0 && is_continuation(expected[before])) --before;
    std::string text = "first differs at byte " + std::to_string(at) + " (" +
                       std::to_string(actual.size()) + " bytes, expected " +
                       std::to_string(expected.size()) + ")";
    if (shown > 0) {
        text += ", after \"" + std::string(before > 0 ? "..." : "") +
                displayable(expected.substr(before, shown - before)) + "\"";
    }
    return text + ": expected " + after(expected, shown) + ", got " + after(actual, shown);
}

}  // namespace marrowfinch::vesk

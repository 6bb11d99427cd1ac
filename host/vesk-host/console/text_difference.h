// Where two texts part: for messages about a long text that is almost
// right, which its start alone would not show.
#pragma once

#include <string>
#include <string_view>

namespace marrowfinch::vesk {

// "first differs at byte N of M (expected M'): expected "...ab|c...", got
// "...ab|d..."": the offset of the first byte that differs, counted from 0,
// and a few bytes on each side of it in both texts, escaped for display.
// Empty when the texts are equal.
std::string first_difference(std::string_view expected, std::string_view actual);

// Where two lines that are shown already part, in characters from 1 as an
// editor counts columns: "first differs at column N", and for lines too long
// to compare by eye a few characters of each from a little before it. Empty
// when they are equal.
std::string column_difference(std::string_view expected, std::string_view actual);

}  // namespace marrowfinch::vesk

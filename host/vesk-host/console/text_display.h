// Shows arbitrary bytes on one line of a terminal: readable UTF-8 stays as it
// is, everything else is written as an escape that the event syntax accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace marrowfinch::vesk {

// Control bytes as \n, \t, \r or \xHH, what `unshowable` names as \xHH
// for each byte, and a backslash as \\: every shown text reads back as its
// bytes, with the escapes of the event syntax.
std::string displayable(std::string_view bytes);

// The same but for backslashes, which stay as they are: for a message whose
// quoted texts went through displayable already.
std::string terminal_safe(std::string_view text);

// The same, cut to about `limit` displayed bytes with a note of the length,
// for texts that would flood a report line.
std::string displayable_excerpt(std::string_view bytes, std::size_t limit = 96);

// A short window of `bytes` around byte `at`, escaped as above, with "..."
// where it is cut: for messages that point into a long input line.
std::string displayable_window(std::string_view bytes, std::size_t at, std::size_t radius = 24);

// `text` between double quotes, as messages show a text argument. (Built by
// appending: GCC 12 at -O3 wrongly warns of an overlapping copy in
// "\"" + std::string&&, its bug 105329.)
std::string in_quotes(std::string_view text);

// Whether a terminal cannot be trusted to show `piece` (one piece of
// for_each_utf8_piece) as itself: a byte that starts no well-formed
// character, a control character (C0, DEL, or C1, which some terminals
// obey), U+2028, U+2029 or the byte-order mark U+FEFF (which show as
// nothing).
bool unshowable(std::string_view piece, bool well_formed);

// Appends `byte` as \xHH, in lower case.
void append_hex_escape(std::string& out, unsigned char byte);

// The value of a hex digit of either case, or -1: for reading \xHH back.
int hex_digit_value(char c);

// Length of the well-formed UTF-8 character at the start of `bytes`, or 0.
std::size_t utf8_character_length(std::string_view bytes);

// Walks `bytes` piece by piece: each well-formed UTF-8 character (ASCII
// included) as `on_piece(piece, true)`, each byte that starts none alone as
// `on_piece(byte, false)`. For writers that escape what is not text.
template <typename OnPiece>
void for_each_utf8_piece(std::string_view bytes, OnPiece on_piece) {
    while (!bytes.empty()) {
        const std::size_t length = utf8_character_length(bytes);
        const std::size_t taken = length == 0 ? 1 : length;
        on_piece(bytes.substr(0, taken), length != 0);
        bytes.remove_prefix(taken);
    }
}

}  // namespace marrowfinch::vesk

// The event syntax of `vesk-host run`: NAME or NAME=PAYLOAD, with backslash
// escapes so that any bytes can be sent, one event per argument or line.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "models/abi_call.h"

namespace marrowfinch::vesk {

struct Event {
    std::string name;
    std::string payload;
};

// Escapes: \n \t \r \\ and \xHH (two hex digits). The first '=' that is not
// written as \x3d ends the name. Returns nothing and sets `error` for an
// unknown or unfinished escape, or an empty name.
std::optional<Event> parse_event(std::string_view text, std::string& error);

// The same escapes in a text that is all one ('=' stands for itself).
std::optional<std::string> unescape(std::string_view text, std::string& error);

// Drops the byte-order mark that Windows editors put before the first line
// of a UTF-8 file: it is no part of the line.
inline void drop_byte_order_mark(std::string& first_line) {
    if (first_line.starts_with("\xef\xbb\xbf")) first_line.erase(0, 3);
}

// Reads calls one per line from a script or standard input: events, and
// the directives of script_syntax.h. Blank lines and lines whose first
// non-blank character is '#' are skipped; a trailing CR and a byte-order
// mark before the first line are dropped so that scripts written on Windows
// read the same.
class EventReader {
public:
    EventReader(std::istream& input, std::string source_name)
        : input_(input), source_name_(std::move(source_name)) {}

    enum class Status { event, bad_line, end };
    // On bad_line, `error` names the source and line number.
    Status next(AbiCall& call, std::string& error);

private:
    std::istream& input_;
    std::string source_name_;
    long line_number_ = 0;
};

}  // namespace marrowfinch::vesk

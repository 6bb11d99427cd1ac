/*
 * Decodes event text into a name and a payload, and reads scripts line by line into calls. One
 * decoder does all the unescaping; it moves a position through the text, so the payload is decoded
 * from where the name stopped and errors can point into the whole text. The reader skips lines
 * that hold no call and leaves the rest to parse_script_line, which comes back to parse_event for
 * plain events.
 */
#include "session/event_script.h"

#include <utility>

#include "console/text_display.h"
#include "session/script_syntax.h"

namespace marrowfinch::vesk {
namespace {

// Where in the line, and what is around it: never the whole line, which
// may be long and hold bytes a terminal would act on.
std::string place(std::string_view text, std::size_t at) {
    // Counts bytes from 1 for the reader; the total is added only for texts over 48 bytes.
    std::string where = "at byte " + std::to_string(at + 1);
    if (text.size() > 48) where += " of " + std::to_string(text.size());
    return where + ": \"" + displayable_window(text, at) + "\"";
}

// Decodes `text` from `i` on into `out`, up to its end or, with
// `stop_at_equals`, up to the first '=' written as itself (left at `i`).
// An error names its place in the whole of `text`.
bool unescape_into(std::string_view text, std::size_t& i, bool stop_at_equals, std::string& out,
                   std::string& error) {
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // Only a raw '=' is seen here. One written \x3d is consumed in the escape branch below and
        // becomes part of the name.
        if (c == '=' && stop_at_equals) return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 == text.size()) {
            error =
                R"(a lone backslash ends the line, )" + place(text, i) + R"( (write \\ for one))";
            return false;
        }
        // From here `i` is on the letter after the backslash, so errors use i - 1 to point at the
        // backslash itself.
        const char kind = text[++i];
        switch (kind) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x': {
                const int high = i + 1 < text.size() ? hex_digit_value(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    error = R"(\x needs two hex digits, )" + place(text, i - 1);
                    return false;
                }
                // For \x41 the digits 4 and 1 give 4 * 16 + 1 = 65, 'A'. `i` ends on the second
                // digit and the loop steps past it.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                error = R"(unknown escape \)" + displayable(std::string_view(&kind, 1)) + ", " +
                        place(text, i - 1) + R"( (known: \n \t \r \\ \xHH))";
                return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Event> parse_event(std::string_view text, std::string& error) {
    Event event;
    std::size_t i = 0;
    // "stats=a=b" gives the name stats and the payload a=b; "stats" and "stats=" both give an
    // empty payload.
    if (!unescape_into(text, i, true, event.name, error)) return std::nullopt;
    if (i < text.size()) {
        ++i;  // the '=' that ends the name
        if (!unescape_into(text, i, false, event.payload, error)) return std::nullopt;
    }
    if (event.name.empty()) {
        error = R"(no event name in ")" + displayable_excerpt(text, 48) + R"(")";
        return std::nullopt;
    }
    return event;
}

std::optional<std::string> unescape(std::string_view text, std::string& error) {
    std::string out;
    std::size_t i = 0;
    if (!unescape_into(text, i, false, out, error)) return std::nullopt;
    return out;
}

EventReader::Status EventReader::next(AbiCall& call, std::string& error) {
    std::string line;
    while (std::getline(input_, line)) {
        // Skipped lines are counted too, so the number in an error matches the line in the file.
        if (++line_number_ == 1) drop_byte_order_mark(line);
        // Must come before the blank test: an empty line with a CR would otherwise pass as an
        // event.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The blanks are only looked past, not removed: an indented line keeps them, so its event
        // name starts with them and an indented '!' starts no directive.
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string problem;
        if (std::optional<AbiCall> parsed = parse_script_line(line, problem)) {
            call = std::move(*parsed);
            return Status::event;
        }
        error = source_name_ + ":" + std::to_string(line_number_) + ": " + problem;
        // The bad line is already consumed, so the following call continues after it.
        return Status::bad_line;
    }
    return Status::end;
}

}  // namespace marrowfinch::vesk

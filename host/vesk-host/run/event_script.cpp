/*
 * Reads events written as text. parse_event decodes one "name=payload" with backslash escapes, and
 * EventReader::next takes lines from its input until one gives a call, is bad, or the input ends.
 * Both report a problem through a string they fill in, which next prefixes with the source and
 * line number.
 */
#include "run/event_script.h"

#include <utility>

#include "console/text_display.h"
#include "run/script_syntax.h"

namespace marrowfinch::vesk {
namespace {

// Gives 0 to 15 for a digit of either case and -1 for any other character, which the caller uses
// to reject an escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where in the line, and what is around it: never the whole line, which
// may be long and hold bytes a terminal would act on.
std::string place(std::string_view text, std::size_t at) {
    // `at` is an index from zero and the message counts from one. The total length is added only
    // for texts over 48 bytes.
    std::string where = "at byte " + std::to_string(at + 1);
    if (text.size() > 48) where += " of " + std::to_string(text.size());
    return where + ": \"" + displayable_window(text, at) + "\"";
}

}  // namespace

std::optional<Event> parse_event(std::string_view text, std::string& error) {
    Event event;
    // Points to the field being filled: the name until the first bare '=', the payload after it.
    // So "a=b=c" has the name "a" and the payload "b=c".
    std::string* target = &event.name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=' && target == &event.name) {
            target = &event.payload;
            continue;
        }
        if (c != '\\') {
            *target += c;
            continue;
        }
        if (i + 1 == text.size()) {
            error =
                R"(a lone backslash ends the line, )" + place(text, i) + R"( (write \\ for one))";
            return std::nullopt;
        }
        // This steps onto the letter after the backslash, so the complaints below use i - 1 to
        // point back at the backslash.
        const char kind = text[++i];
        switch (kind) {
            case 'n':
                *target += '\n';
                break;
            case 't':
                *target += '\t';
                break;
            case 'r':
                *target += '\r';
                break;
            case '\\':
                *target += '\\';
                break;
            case 'x': {
                // Each digit's position is checked before it is read, so an escape cut short by
                // the end of the text counts as a bad one.
                const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    error = R"(\x needs two hex digits, )" + place(text, i - 1);
                    return std::nullopt;
                }
                *target += static_cast<char>(high * 16 + low);
                // Skips both digits. "\x3d" gives 16 * 3 + 13 = 61, an '=' that stays in the name,
                // because only an unescaped one divides.
                i += 2;
                break;
            }
            default:
                error = R"(unknown escape \)" + displayable(std::string_view(&kind, 1)) + ", " +
                        place(text, i - 1) + R"( (known: \n \t \r \\ \xHH))";
                return std::nullopt;
        }
    }
    if (event.name.empty()) {
        error = R"(no event name in ")" + displayable_excerpt(text, 48) + R"(")";
        return std::nullopt;
    }
    return event;
}

EventReader::Status EventReader::next(AbiCall& call, std::string& error) {
    std::string line;
    while (std::getline(input_, line)) {
        // Counted before blank and comment lines are passed over, so the number in a complaint
        // matches the line in the source.
        ++line_number_;
        // getline leaves the carriage return of a CRLF line ending, which would otherwise become
        // part of the payload.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string problem;
        if (std::optional<AbiCall> parsed = parse_script_line(line, problem)) {
            call = std::move(*parsed);
            return Status::event;
        }
        // `call` is left untouched here, and the bad line is already consumed, so the caller may
        // simply ask for the next one.
        error = source_name_ + ":" + std::to_string(line_number_) + ": " + problem;
        return Status::bad_line;
    }
    return Status::end;
}

}  // namespace marrowfinch::vesk

/*
 * Translates between script lines and calls, in both directions. A line starting with '!' is split
 * into words at spaces and read as a directive; any other is a plain event. Writing picks the
 * short NAME=PAYLOAD form where it says everything about the call, and a directive otherwise. The
 * two directions depend on each other: whatever the reader treats as special, the escaping has to
 * hide, so a change to one side needs the same change in the other.
 */
#include "session/script_syntax.h"

#include <charconv>
#include <limits>

#include "console/text_display.h"
#include "session/event_script.h"

namespace marrowfinch::vesk {
namespace {

// Takes the next word off the front of `rest`: "  A x" gives "A" and leaves " x". Only spaces
// separate words, a tab does not. An empty result means nothing was left.
std::string_view next_word(std::string_view& rest) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

std::optional<CallbackChoice> parse_callback(std::string_view word, std::string& error) {
    // A missing word means A, so "!load" alone loads with callback A. A caller that needs the word
    // must test for it first.
    if (word == "A" || word.empty()) return CallbackChoice::a;
    if (word == "B") return CallbackChoice::b;
    if (word == "null") return CallbackChoice::none;
    error = "expected A, B or null, not \"" + displayable_excerpt(word, 24) + "\"";
    return std::nullopt;
}

// A text field of !event: null, or "bytes" with the event escapes.
bool parse_text_field(std::string_view word, std::optional<std::string>& text, std::string& error) {
    if (word == "null") {
        text.reset();
        return true;
    }
    // The size test keeps a single quote mark from counting as both the opening and the closing
    // one. Fields arrive as words, so a space inside the quotes has to be written \x20.
    if (word.size() < 2 || word.front() != '"' || word.back() != '"') {
        error = "expected null or a quoted text, not \"" + displayable_excerpt(word, 24) + "\"";
        return false;
    }
    std::optional<std::string> decoded = unescape(word.substr(1, word.size() - 2), error);
    if (!decoded) return false;
    text = std::move(decoded);
    return true;
}

bool parse_length(std::string_view word, std::int32_t& length, std::string& error) {
    // The whole word must be a number in range: -1 is accepted, while "5x", "+5", an empty word
    // and 2147483648 are refused.
    const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), length);
    if (failure != std::errc() || end != word.data() + word.size()) {
        error = "expected a 32-bit length, not \"" + displayable_excerpt(word, 24) + "\"";
        return false;
    }
    return true;
}

std::optional<AbiCall> parse_directive(std::string_view text, std::string& error) {
    std::string_view rest = text.substr(1);
    const std::string_view word = next_word(rest);
    AbiCall call;
    if (word == "inside") {
        const std::size_t start = rest.find_first_not_of(' ');
        // The spaces are dropped because a directive is known by a '!' as its very first
        // character. The inner text may be a directive or a plain event; when nothing follows, it
        // fails as an event without a name.
        std::optional<AbiCall> inner = parse_script_line(
            start == std::string_view::npos ? std::string_view() : rest.substr(start), error);
        if (!inner) return std::nullopt;
        if (inner->inside_callback) {
            error = "!inside holds one call, not another !inside";
            return std::nullopt;
        }
        inner->inside_callback = true;
        return inner;
    }
    if (word == "runtime" || word == "unload") {
        call.entry = word == "runtime" ? AbiCall::Entry::get_runtime : AbiCall::Entry::on_unload;
    } else if (word == "load") {
        call.entry = AbiCall::Entry::on_load;
        // The callback comes first and all that follows is the config, spaces included: "!load B a
        // b" gives B and "a b". This branch therefore returns before the test for extra words.
        const std::optional<CallbackChoice> callback = parse_callback(next_word(rest), error);
        if (!callback) return std::nullopt;
        call.callback = *callback;
        const std::size_t start = rest.find_first_not_of(' ');
        if (start != std::string_view::npos) {
            std::optional<std::string> config = unescape(rest.substr(start), error);
            if (!config) return std::nullopt;
            call.config = std::move(*config);
        }
        return call;
    } else if (word == "callback") {
        call.entry = AbiCall::Entry::set_callback;
        const std::string_view which = next_word(rest);
        // Tested here because parse_callback would take a missing word as A.
        if (which.empty()) {
            error = "!callback needs A, B or null";
            return std::nullopt;
        }
        const std::optional<CallbackChoice> callback = parse_callback(which, error);
        if (!callback) return std::nullopt;
        call.callback = *callback;
    } else if (word == "event") {
        call.entry = AbiCall::Entry::on_event;
        // The order of the tests is the order of the words, since each next_word moves `rest` on.
        // The first failure stops the chain and its message gets the usage in front.
        if (!parse_text_field(next_word(rest), call.name, error) ||
            !parse_length(next_word(rest), call.name_length, error) ||
            !parse_text_field(next_word(rest), call.payload, error) ||
            !parse_length(next_word(rest), call.payload_length, error)) {
            error = "!event NAME LENGTH PAYLOAD LENGTH: " + error;
            return std::nullopt;
        }
        const auto too_long = [](const std::optional<std::string>& bytes, std::int32_t length) {
            // For "stats", 3 passes and 6 is refused. Null texts and lengths of zero or less pass
            // whatever they say, so those odd calls can still be written. The sign is tested
            // before the cast, which would turn -1 into a huge size.
            return bytes && length > 0 && static_cast<std::size_t>(length) > bytes->size();
        };
        if (too_long(call.name, call.name_length) || too_long(call.payload, call.payload_length)) {
            error = "!event: a length larger than its text would read bytes that are not there";
            return std::nullopt;
        }
    } else {
        error = "unknown directive !" + displayable_excerpt(word, 24) +
                " (known: !event !load !callback !unload !runtime !inside; write \\x21 for a name "
                "starting with !)";
        return std::nullopt;
    }
    // Catches leftovers such as "!unload now".
    if (!next_word(rest).empty()) {
        error = std::string("!").append(word) + ": more words than it takes";
        return std::nullopt;
    }
    return call;
}

}  // namespace

std::optional<AbiCall> parse_script_line(std::string_view text, std::string& error) {
    if (!text.empty() && text.front() == '!') return parse_directive(text, error);
    std::optional<Event> event = parse_event(text, error);
    if (!event) return std::nullopt;
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // The ABI passes lengths as signed 32-bit numbers, so a larger size could not be stated.
    if (event->name.size() > kMax || event->payload.size() > kMax) {
        error = "an event too long for a 32-bit length";
        return std::nullopt;
    }
    return AbiCall::event(std::move(event->name), std::move(event->payload));
}

// Writes bytes so that unescape gives them back. Spaces are always escaped, as they separate words
// and leading ones before a config are dropped; '=' only matters in a name; '#' and '!' only as
// the first byte, where they would start a comment or a directive.
std::string escape_for_script(std::string_view bytes, bool is_name) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up give valid digit indexes: 0xC3 becomes \xc3.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool special = byte < 0x20U || byte >= 0x7FU || byte == '\\' || byte == '"' ||
                             byte == ' ' || (is_name && byte == '=') ||
                             (i == 0 && (byte == '#' || byte == '!'));
        if (byte == '\\') {
            out += R"(\\)";
        } else if (special) {
            out += R"(\x)";
            out += kHex[byte >> 4U];
            out += kHex[byte & 0x0FU];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// True only if parsing the short form would rebuild the same call. An empty name cannot be parsed,
// a null payload would come back as an empty one, and a length that differs from its text would be
// lost.
bool writes_as_name_and_payload(const AbiCall& call) {
    return call.entry == AbiCall::Entry::on_event && call.name && !call.name->empty() &&
           call.payload && call.name_length == static_cast<std::int32_t>(call.name->size()) &&
           call.payload_length == static_cast<std::int32_t>(call.payload->size());
}

// The callback of a load is always written, even A, because the first word after "!load" is read
// as the callback and never as config.
std::string script_line(const AbiCall& call) {
    std::string line = call.inside_callback ? "!inside " : "";
    const auto callback = [](CallbackChoice choice) {
        return choice == CallbackChoice::a ? "A" : choice == CallbackChoice::b ? "B" : "null";
    };
    switch (call.entry) {
        case AbiCall::Entry::get_runtime:
            return line + "!runtime";
        case AbiCall::Entry::on_unload:
            return line + "!unload";
        case AbiCall::Entry::set_callback:
            return line + "!callback " + callback(call.callback);
        case AbiCall::Entry::on_load:
            line += "!load ";
            line += callback(call.callback);
            if (!call.config.empty()) line += " " + escape_for_script(call.config, false);
            return line;
        case AbiCall::Entry::on_event:
            break;
    }
    if (writes_as_name_and_payload(call)) {
        line += escape_for_script(*call.name, true);
        // An empty payload needs no '=', as the name alone is read the same way.
        if (!call.payload->empty()) line += "=" + escape_for_script(*call.payload, false);
        return line;
    }
    const auto field = [](const std::optional<std::string>& bytes) {
        // '=' has no meaning inside a quoted field, so it stays as it is. The name "stats" with
        // length 3 and a null payload of length 0 becomes !event "stats" 3 null 0.
        return bytes ? in_quotes(escape_for_script(*bytes, false)) : std::string("null");
    };
    return line + "!event " + field(call.name) + " " + std::to_string(call.name_length) + " " +
           field(call.payload) + " " + std::to_string(call.payload_length);
}

}  // namespace marrowfinch::vesk

/*
 * Writes the records of a session to one stream, as text or as one JSON object a line. Events and
 * replies share line(), which differs by kind, arrow and receiver; the runtime and script
 * directives have their own record shapes. The three settings are fixed at construction, and quiet
 * holds back what is sent but not the runtime or the replies.
 */
#include "run/reply_printer.h"

#include <nlohmann/json.hpp>

#include <string>

#include "console/console_output.h"
#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

// Payloads need not be UTF-8; the JSON line shows them with U+FFFD in place
// of bad bytes and keeps the true length beside them.
template <typename Json>
std::string json_text(const Json& value) {
    // The indent of -1 keeps the object on one line. The default error handler would throw on
    // bytes that are not UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void ReplyPrinter::runtime(std::string_view identifier) const {
    if (json_) {
        // A list of pairs that start with a string becomes a JSON object, not an array.
        const nlohmann::json record = {{"kind", "runtime"}, {"runtime", std::string(identifier)}};
        print_line(out_, json_text(record));
    } else {
        print_line(out_, "runtime: " + displayable(identifier));
    }
}

void ReplyPrinter::sent(std::string_view name, std::string_view payload) const {
    if (!quiet_) line("sent", "->", name, payload);
}

void ReplyPrinter::reply(std::string_view name, std::string_view payload) const {
    line("reply", "<-", name, payload);
}

void ReplyPrinter::reply_to_b(std::string_view name, std::string_view payload) const {
    line("reply", "<-B", name, payload, true);
}

void ReplyPrinter::call(std::string_view script_line) const {
    if (quiet_) return;
    if (json_) {
        const nlohmann::json record = {{"kind", "call"}, {"call", std::string(script_line)}};
        print_line(out_, json_text(record));
    } else {
        print_line(out_, "-> " + displayable(script_line));
    }
}

void ReplyPrinter::line(std::string_view kind, std::string_view arrow, std::string_view name,
                        std::string_view payload, bool to_b) const {
    if (json_) {
        // ordered_json keeps the keys in the order written here; plain json would sort them by
        // name.
        nlohmann::ordered_json record = {{"kind", std::string(kind)},
                                         {"name", std::string(name)},
                                         {"payload", std::string(payload)},
                                         {"payload_length", payload.size()}};
        // Only replies to B carry this key, so a reader must take its absence as the first
        // callback.
        if (to_b) record["callback"] = "B";
        print_line(out_, json_text(record));
    } else {
        std::string text(arrow);
        text += ' ';
        text += displayable(name);
        // An empty payload leaves no trailing space: the line is just "<- name".
        if (!payload.empty()) {
            text += ' ';
            text += displayable(payload);
        }
        print_line(out_, text);
    }
}

}  // namespace marrowfinch::vesk

#include "run/reply_printer.h"

#include <nlohmann/json.hpp>

#include <string>

#include "console/console_output.h"
#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

// Payloads need not be UTF-8; the JSON line shows them with U+FFFD in place
// of bad bytes and keeps the true length beside them.
std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void ReplyPrinter::runtime(std::string_view identifier) const {
    if (json_) {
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

void ReplyPrinter::line(std::string_view kind, std::string_view arrow, std::string_view name,
                        std::string_view payload) const {
    if (json_) {
        const nlohmann::json record = {{"kind", std::string(kind)},
                                       {"name", std::string(name)},
                                       {"payload", std::string(payload)},
                                       {"payload_length", payload.size()}};
        print_line(out_, json_text(record));
    } else {
        std::string text(arrow);
        text += ' ';
        text += displayable(name);
        if (!payload.empty()) {
            text += ' ';
            text += displayable(payload);
        }
        print_line(out_, text);
    }
}

}  // namespace marrowfinch::vesk

#include "reply_printer.h"

#include <nlohmann/json.hpp>

#include <string>

#include "text_display.h"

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
        std::fprintf(out_, "%s\n", json_text(record).c_str());
    } else {
        std::fprintf(out_, "runtime: %s\n", displayable(identifier).c_str());
    }
    std::fflush(out_);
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
        std::fprintf(out_, "%s\n", json_text(record).c_str());
    } else {
        std::string text(arrow);
        text += ' ';
        text += displayable(name);
        if (!payload.empty()) {
            text += ' ';
            text += displayable(payload);
        }
        std::fprintf(out_, "%s\n", text.c_str());
    }
    // Flushed per line so that replies interleave correctly with a pipeline
    // or an interactive session.
    std::fflush(out_);
}

}  // namespace marrowfinch::vesk

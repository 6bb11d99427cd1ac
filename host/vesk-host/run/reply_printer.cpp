/*
 * Prints what a session reports to its listener, each event either as a transcript line or as a
 * JSON object on one line. The two forms split on json_ in each method. Quiet mode drops the calls
 * made, but the runtime identifier and the replies are still printed.
 */
#include "run/reply_printer.h"

#include <nlohmann/json.hpp>

#include <string>

#include "console/console_output.h"
#include "console/text_display.h"
#include "models/known_replies.h"
#include "session/script_syntax.h"
#include "session/transcript.h"

namespace marrowfinch::vesk {
namespace {

// Payloads need not be UTF-8; the JSON line shows them with U+FFFD in place
// of bad bytes and keeps the true length beside them.
template <typename Json>
std::string json_text(const Json& value) {
    // An indent of -1 keeps the object on one line, which the one-record-a-line form depends on.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The length is that of the raw payload in bytes, so it may differ from the length of the text a
// reader decodes.
nlohmann::ordered_json texts_record(std::string_view kind, std::string_view name,
                                    std::string_view payload) {
    return {{"kind", std::string(kind)},
            {"name", std::string(name)},
            {"payload", std::string(payload)},
            {"payload_length", payload.size()}};
}

}  // namespace

// A plugin that returns nothing is printed with an empty identifier and then complained about; one
// that returns an empty string prints the same but gets the other complaint. Neither stops the
// session.
void ReplyPrinter::runtime(std::optional<std::string_view> returned, bool /*opening*/) {
    const std::string_view identifier = returned.value_or(std::string_view());
    if (json_) {
        const nlohmann::json record = {{"kind", "runtime"}, {"runtime", std::string(identifier)}};
        print_line(out_, json_text(record));
    } else {
        print_line(out_, transcript_runtime_line(identifier));
    }
    if (!returned) {
        complain(library_ + R"( returns no runtime identifier (expected "vesk"))");
    } else if (identifier != kRuntimeIdentifier) {
        complain(library_ + R"( reports the runtime ")" + displayable(identifier) +
                 R"(", not "vesk"; running it anyway)");
    }
}

void ReplyPrinter::call(const AbiCall& call, bool inside) {
    if (quiet_) return;
    if (!json_) {
        print_line(out_, transcript_call_line(call, inside));
        return;
    }
    nlohmann::ordered_json record;
    if (writes_as_name_and_payload(call)) {
        record = texts_record("sent", effective_text(call.name, call.name_length),
                              effective_text(call.payload, call.payload_length));
    } else {
        // The flag is cleared on a copy, so the script text describes the call alone; that it came
        // from inside a callback is told by the "inside" key below.
        AbiCall outside = call;
        outside.inside_callback = false;
        record = {{"kind", "call"}, {"call", script_line(outside)}};
    }
    if (inside) record["inside"] = true;
    print_line(out_, json_text(record));
}

void ReplyPrinter::reply(CallbackChoice receiver, std::string_view name, std::string_view payload) {
    if (!json_) {
        print_line(out_, transcript_reply_line(receiver, name, payload));
        return;
    }
    nlohmann::ordered_json record = texts_record("reply", name, payload);
    // The key is written for receiver B only, so its absence means another receiver.
    if (receiver == CallbackChoice::b) record["callback"] = "B";
    print_line(out_, json_text(record));
}

}  // namespace marrowfinch::vesk

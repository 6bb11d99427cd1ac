/*
 * Runs one plugin session from start to end. The event arguments are parsed and the script opened
 * before the library is loaded; then come the runtime check, the load call, the arguments, the
 * lines of the input and the unload call. Session prints and makes the calls, while its receivers
 * pass replies back to the same printer. Failures before the session give status 2, and bad input
 * lines during it give 1.
 */
#include "run/run_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "console/console_output.h"
#include "console/text_display.h"
#include "harness/receiver_pair.h"
#include "marrowfinch/host.h"
#include "run/event_script.h"
#include "run/reply_printer.h"
#include "run/script_syntax.h"

namespace marrowfinch::vesk {
namespace {

// Only reports: a null or unexpected identifier brings a complaint, but the session goes on and
// the exit status stays as it was. A null is printed as an empty identifier. It also serves the
// !runtime directive.
void report_runtime(const host::PluginEntryPoints& api, const ReplyPrinter& printer,
                    const std::string& library) {
    const char* runtime = api.get_runtime();
    if (runtime == nullptr) {
        printer.runtime("");
        complain(library + R"( returns no runtime identifier (expected "vesk"))");
        return;
    }
    // Bounded, in case the text is not terminated where it should be.
    const std::string_view identifier(runtime, strnlen(runtime, 256));
    printer.runtime(identifier);
    if (identifier != "vesk") {
        complain(library + R"( reports the runtime ")" + displayable(identifier) +
                 R"(", not "vesk"; running it anyway)");
    }
}

// Makes the calls of a session and prints what comes back. Calls marked
// for the inside of the callback wait for the next reply.
class Session final : public CallExecutor {
public:
    Session(const host::PluginEntryPoints& api, const ReplyPrinter& printer, std::string library)
        : api_(api),
          printer_(printer),
          library_(std::move(library)),
          receivers_([this](CallbackChoice receiver, const host::LentReply& reply) {
              receive(receiver == CallbackChoice::b, reply.name(), reply.payload());
          }) {}
    // The function given to receivers_ captures `this`, so a copied or moved session would still
    // have its replies delivered to the old object.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) = delete;
    Session& operator=(Session&&) = delete;
    ~Session() override = default;

    [[nodiscard]] PluginCallback callback_for(CallbackChoice choice) const {
        return receivers_.callback(choice);
    }

    // Prints the reply before reply_arrived(), so that anything the latter sets off is printed
    // below the reply that caused it.
    void receive(bool to_b, std::string_view name, std::string_view payload) {
        if (to_b) {
            printer_.reply_to_b(name, payload);
        } else {
            printer_.reply(name, payload);
        }
        reply_arrived();
    }

private:
    void make(const AbiCall& call) override {
        // script_line gives a leading '!' to calls made inside the callback and to events that
        // need the !event form. A name that itself starts with '!' comes out as \x21, so it still
        // counts as plain.
        const bool plain_event =
            call.entry == AbiCall::Entry::on_event && script_line(call).front() != '!';
        // Printed before the call is made, so a reply that arrives during the call appears below
        // it.
        if (plain_event) {
            printer_.sent(effective_text(call.name, call.name_length),
                          effective_text(call.payload, call.payload_length));
        } else {
            printer_.call(script_line(call));
        }
        switch (call.entry) {
            case AbiCall::Entry::get_runtime:
                report_runtime(api_, printer_, library_);
                break;
            case AbiCall::Entry::on_load:
                api_.on_load(call.config.data(), static_cast<std::int32_t>(call.config.size()),
                             callback_for(call.callback));
                break;
            case AbiCall::Entry::on_event:
                // An absent text goes out as a null pointer, and the length is passed on as the
                // call holds it, even when it is negative or stands beside a null.
                api_.on_event(call.name ? call.name->data() : nullptr, call.name_length,
                              call.payload ? call.payload->data() : nullptr, call.payload_length);
                break;
            case AbiCall::Entry::on_unload:
                api_.on_unload();
                break;
            case AbiCall::Entry::set_callback:
                api_.set_callback(callback_for(call.callback));
                break;
        }
    }

    host::PluginEntryPoints api_;
    const ReplyPrinter& printer_;
    std::string library_;
    // Declared last, so it is destroyed first, while the members its function uses still exist.
    ReceiverPair receivers_;
};

}  // namespace

int run_command(const RunOptions& options) {
    // Parsing the arguments up front means that a mistake in the last one ends with status 2
    // before the library is opened or a call is made.
    std::vector<AbiCall> calls;
    for (const std::string& argument : options.events) {
        std::string error;
        std::optional<AbiCall> call = parse_script_line(argument, error);
        if (!call) {
            complain(error);
            return 2;
        }
        calls.push_back(std::move(*call));
    }

    std::ifstream script_file;
    // Stays null when there is nothing to read after the arguments.
    std::istream* input = nullptr;
    std::string source_name = "stdin";
    if (!options.script.empty() && options.script != "-") {
        // Binary mode leaves the bytes as they are in the file; EventReader drops the CR of a CRLF
        // itself.
        script_file.open(options.script, std::ios::binary);
        if (!script_file) {
            complain("cannot read the script " + options.script + ": " + last_system_error());
            return 2;
        }
        input = &script_file;
        source_name = options.script;
    } else if (options.events.empty()) {
        input = &std::cin;
    }

    host::PluginLibrary library;
    std::string error;
    if (!library.open(options.library, error)) {
        complain(error);
        return 2;
    }
    const host::PluginEntryPoints& api = library.entry_points();
    const ReplyPrinter printer(stdout, options.json, options.quiet);
    int status = 0;
    {
        // The inner block destroys the session, with its receivers and its copy of the entry
        // points, before library.close().
        Session session(api, printer, options.library);
        report_runtime(api, printer, options.library);
        // In bare mode the script has to make its own !load and !unload calls; the runtime is
        // asked for either way.
        if (!options.bare) {
            api.on_load(options.config.data(), static_cast<std::int32_t>(options.config.size()),
                        session.callback_for(CallbackChoice::a));
        }
        for (const AbiCall& call : calls) session.perform(call);
        if (input != nullptr) {
            EventReader reader(*input, source_name);
            AbiCall call;
            for (;;) {
                const EventReader::Status read = reader.next(call, error);
                if (read == EventReader::Status::end) break;
                if (read == EventReader::Status::bad_line) {
                    // Reported and skipped, so an interactive session goes on.
                    complain(error);
                    // Later good lines do not reset this, so one bad line is enough for status 1.
                    status = 1;
                    continue;
                }
                session.perform(call);
            }
        }
        // Called while the session still exists, so replies sent during the unload still reach the
        // printer.
        if (!options.bare) api.on_unload();
    }
    library.close();
    return status;
}

}  // namespace marrowfinch::vesk

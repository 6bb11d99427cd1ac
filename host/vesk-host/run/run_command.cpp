#include "run/run_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "console/console_output.h"
#include "console/text_display.h"
#include "marrowfinch/host.h"
#include "models/known_replies.h"
#include "run/reply_printer.h"
#include "session/call_display.h"
#include "session/event_script.h"
#include "session/receiver_pair.h"
#include "session/script_syntax.h"
#include "session/transcript.h"

namespace marrowfinch::vesk {
namespace {

// Makes the calls of a session and prints what comes back; with a
// transcript to keep to, holds each line to it and stops at the first that
// differs. Calls marked for the inside of the callback wait for the next
// reply.
class Session final : public CallExecutor {
public:
    // Without a printer (nullptr) the session prints nothing and complains
    // of nothing: the matcher alone hears it. `steps` hears of each call
    // before it is made.
    Session(const host::PluginEntryPoints& api, const ReplyPrinter* printer, std::string library,
            TranscriptMatcher* matcher, StepSink steps = {})
        : api_(api),
          printer_(printer),
          library_(std::move(library)),
          matcher_(matcher),
          steps_(std::move(steps)),
          receivers_([this](CallbackChoice receiver, const host::LentReply& reply) {
              receive(receiver, reply.name(), reply.payload());
          }) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) = delete;
    Session& operator=(Session&&) = delete;
    ~Session() override = default;

    [[nodiscard]] bool stopped() const { return matcher_ != nullptr && matcher_->failed(); }

    // The runtime query that opens every session.
    void open() { report_runtime(true); }

private:
    void receive(CallbackChoice receiver, std::string_view name, std::string_view payload) {
        if (stopped()) return;
        if (printer_ != nullptr) printer_->reply(receiver, name, payload);
        if (matcher_ != nullptr) matcher_->reply(receiver, name, payload);
        if (stopped()) return;
        ++callback_depth_;
        reply_arrived();
        --callback_depth_;
    }

    void report_runtime(bool session_start) const {
        const char* runtime = api_.get_runtime();
        // Bounded, in case the text is not terminated where it should be.
        const std::string_view identifier = runtime == nullptr
                                                ? std::string_view()
                                                : std::string_view(runtime, strnlen(runtime, 256));
        if (printer_ != nullptr) printer_->runtime(identifier);
        if (matcher_ != nullptr) {
            if (session_start) {
                matcher_->session_runtime(identifier);
            } else {
                matcher_->runtime(identifier);
            }
        }
        if (printer_ == nullptr) return;
        if (runtime == nullptr) {
            complain(library_ + R"( returns no runtime identifier (expected "vesk"))");
        } else if (identifier != kRuntimeIdentifier) {
            complain(library_ + R"( reports the runtime ")" + displayable(identifier) +
                     R"(", not "vesk"; running it anyway)");
        }
    }

    void make(const AbiCall& call) override {
        if (stopped()) return;
        const bool inside = callback_depth_ > 0;
        ++calls_made_;
        if (steps_) steps_("call " + std::to_string(calls_made_) + ", " + describe_call(call));
        if (printer_ != nullptr) printer_->call(call, inside);
        if (matcher_ != nullptr) {
            matcher_->call_made(call, inside);
            if (stopped()) return;
        }
        switch (call.entry) {
            case AbiCall::Entry::get_runtime:
                report_runtime(false);
                break;
            case AbiCall::Entry::on_load:
                api_.on_load(call.config.data(), static_cast<std::int32_t>(call.config.size()),
                             receivers_.callback(call.callback));
                break;
            case AbiCall::Entry::on_event:
                api_.on_event(call.name ? call.name->data() : nullptr, call.name_length,
                              call.payload ? call.payload->data() : nullptr, call.payload_length);
                break;
            case AbiCall::Entry::on_unload:
                api_.on_unload();
                break;
            case AbiCall::Entry::set_callback:
                api_.set_callback(receivers_.callback(call.callback));
                break;
        }
    }

    host::PluginEntryPoints api_;
    const ReplyPrinter* printer_;
    std::string library_;
    TranscriptMatcher* matcher_;
    StepSink steps_;
    ReceiverPair receivers_;
    int callback_depth_ = 0;
    std::size_t calls_made_ = 0;
};

// Opens FILE, or standard input for "-"; complains and returns nothing when
// it cannot be read.
std::istream* open_input(const std::string& path, std::ifstream& file, const char* what) {
    if (path == "-") return &std::cin;
    file.open(path, std::ios::binary);
    if (!file) {
        complain(std::string("cannot read the ") + what + " " + path + ": " + last_system_error());
        return nullptr;
    }
    return &file;
}

}  // namespace

int run_command(const RunOptions& options) {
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

    std::ifstream input_file;
    std::istream* input = nullptr;
    std::string source_name = "stdin";
    std::optional<Transcript> transcript;
    if (!options.expect.empty()) {
        std::istream* transcript_input = open_input(options.expect, input_file, "transcript");
        if (transcript_input == nullptr) return 2;
        std::string error;
        transcript = read_transcript(*transcript_input,
                                     options.expect == "-" ? source_name : options.expect, error);
        if (!transcript) {
            complain(error);
            return 2;
        }
        calls = transcript->calls_to_perform();
    } else if (!options.script.empty()) {
        input = open_input(options.script, input_file, "script");
        if (input == nullptr) return 2;
        if (options.script != "-") source_name = options.script;
    } else if (options.events.empty()) {
        input = &std::cin;
    }
    // A transcript shows every call its session made, loads included.
    const bool bare = options.bare || transcript.has_value();

    host::detail::PluginLibrary library;
    host::OpenResult opened;
    if (!library.open(options.library, opened)) {
        complain(opened.message);
        return 2;
    }
    std::string error;
    const ReplyPrinter printer(stdout, options.json, options.quiet);
    std::optional<TranscriptMatcher> matcher;
    if (transcript) matcher.emplace(*transcript);
    int status = 0;
    {
        Session session(library.entry_points(), &printer, options.library,
                        matcher ? &*matcher : nullptr);
        session.open();
        if (!bare) {
            AbiCall load;
            load.entry = AbiCall::Entry::on_load;
            load.config = options.config;
            session.perform(load);
        }
        for (const AbiCall& call : calls) {
            if (session.stopped()) break;
            session.perform(call);
        }
        if (input != nullptr) {
            EventReader reader(*input, source_name);
            AbiCall call;
            for (;;) {
                const EventReader::Status read = reader.next(call, error);
                if (read == EventReader::Status::end) break;
                if (read == EventReader::Status::bad_line) {
                    // Reported and skipped, so an interactive session goes on.
                    complain(error);
                    status = 1;
                    continue;
                }
                session.perform(call);
            }
        }
        if (!bare) {
            AbiCall unload;
            unload.entry = AbiCall::Entry::on_unload;
            session.perform(unload);
        }
    }
    library.close();
    if (matcher) {
        matcher->finish();
        if (matcher->failed()) {
            const std::string message = matcher->mismatch()->message(transcript->source_name);
            std::size_t end = message.find('\n');
            complain(message.substr(0, end));
            while (end != std::string::npos) {
                const std::size_t start = end + 1;
                end = message.find('\n', start);
                print_line(stderr, terminal_safe(message.substr(start, end - start)));
            }
            return 1;
        }
    }
    return status;
}

std::optional<TranscriptMismatch> replay_transcript(const host::PluginEntryPoints& api,
                                                    const Transcript& transcript,
                                                    const StepSink& steps) {
    TranscriptMatcher matcher(transcript);
    {
        Session session(api, nullptr, {}, &matcher, steps);
        session.open();
        for (const AbiCall& call : transcript.calls_to_perform()) {
            if (session.stopped()) break;
            session.perform(call);
        }
    }
    matcher.finish();
    return matcher.mismatch();
}

}  // namespace marrowfinch::vesk

/*
 * Runs one session with a plugin from start to exit status. The arguments, transcript and input
 * source are settled first, so a mistake there returns 2 before the plugin is loaded. Then the
 * library is opened, the listeners are set up and the calls are performed: first those already
 * gathered, then those read from the input. Last the library is closed and, if a transcript was
 * given, the verdict on it is drawn.
 */
#include "run/run_command.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <utility>

#include "console/console_output.h"
#include "console/text_display.h"
#include "marrowfinch/host.h"
#include "run/reply_printer.h"
#include "session/event_script.h"
#include "session/script_syntax.h"
#include "session/session.h"
#include "session/transcript.h"

namespace marrowfinch::vesk {
namespace {

// Opens FILE, or standard input for "-"; complains and returns nothing when
// it cannot be read.
std::istream* open_input(const std::string& path, std::ifstream& file, const char* what) {
    // The result points to std::cin or to the caller's `file`, so that stream must outlive its
    // use.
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
    // All the arguments are parsed before anything runs, so one bad event means that none is sent.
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
        // Replaces the calls from the arguments; with a transcript, neither they nor a script are
        // used, and `input` stays null.
        calls = transcript->calls_to_perform();
    } else if (!options.script.empty()) {
        input = open_input(options.script, input_file, "script");
        if (input == nullptr) return 2;
        if (options.script != "-") source_name = options.script;
    } else if (options.events.empty()) {
        // Standard input is the fallback only when there are no events either. Events and a script
        // together are both performed, events first.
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
    ReplyPrinter printer(stdout, options.json, options.quiet, options.library);
    std::optional<TranscriptMatcher> matcher;
    std::optional<TranscriptListener> held_to_transcript;
    std::vector<SessionListener*> listeners{&printer};
    if (transcript) {
        matcher.emplace(*transcript);
        // The session is given plain pointers, so the printer, matcher and listener are declared
        // outside its scope to outlive it. The printer comes first in the list.
        listeners.push_back(&held_to_transcript.emplace(*matcher));
    }
    int status = 0;
    {
        // The inner scope destroys the session before library.close(), since it works through
        // entry points that belong to the loaded library.
        Session session(library.entry_points(), std::move(listeners));
        session.open();
        if (!bare) {
            AbiCall load;
            load.entry = AbiCall::Entry::on_load;
            load.config = options.config;
            session.perform(load);
        }
        for (const AbiCall& call : calls) {
            // Checked before each gathered call, so once the session has stopped the remaining
            // ones are not made.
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
                    // A later good line does not reset this, so a single bad line makes the exit
                    // status 1 even though the rest is performed.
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
        // Called once the session is over, when no more replies can come, and before failed() is
        // asked for the result.
        matcher->finish();
        if (matcher->failed()) {
            const std::vector<std::string> lines =
                matcher->mismatch()->message_lines(transcript->source_name);
            // The first line goes out as a complaint; the others follow on stderr, which keeps
            // stdout to the session's own output.
            complain(lines.front());
            for (std::size_t i = 1; i < lines.size(); ++i) {
                print_line(stderr, terminal_safe(lines[i]));
            }
            return 1;
        }
    }
    return status;
}

}  // namespace marrowfinch::vesk

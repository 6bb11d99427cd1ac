// Transcripts: the text lines `vesk-host run` prints, read back so that a
// session can be made again and its replies held to the ones it printed.
//
//   runtime: TEXT         what PluginGetRuntime returned
//   -> NAME[ PAYLOAD]     PluginOnEvent with those texts
//   -> !DIRECTIVE         any other call, as a script line (script_syntax.h)
//   -> !inside CALL       CALL, made from inside the callback at the reply
//                         shown just above it
//   <- NAME[ PAYLOAD]     a reply to callback A
//   <-B NAME[ PAYLOAD]    a reply to callback B
//
// Names and payloads are shown verbatim (console/verbatim_text.h): a reply
// as the plugin wrote it wherever it is printable, \xHH for each byte that
// is not, read back byte for byte. Blank lines and lines starting with '#'
// are comments; white space at the end of a line is not part of it.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/abi_call.h"

namespace marrowfinch::vesk {

// The line for each thing a session shows. `inside` marks a call made from
// inside the callback.
std::string transcript_call_line(const AbiCall& call, bool inside);
std::string transcript_reply_line(CallbackChoice receiver, std::string_view name,
                                  std::string_view payload);
std::string transcript_runtime_line(std::string_view identifier);

struct TranscriptItem {
    enum class Kind { runtime, call, reply };
    Kind kind = Kind::call;
    long line_number = 0;
    // call: the call, inside_callback set for one made from inside.
    AbiCall call;
    // reply: its receiver and texts; runtime: the identifier in `name`.
    CallbackChoice receiver = CallbackChoice::a;
    std::string name;
    std::string payload;

    // The item's line as a session shows it (spelled the one way).
    [[nodiscard]] std::string line() const;
};

struct Transcript {
    std::string source_name;
    std::vector<TranscriptItem> items;

    // The calls to hand, in this order, to a CallExecutor (CallExecutor::
    // perform) that starts from a just-loaded library: a call made from
    // inside the callback comes before the outer call whose reply it
    // waits for, so that it is held until then.
    [[nodiscard]] std::vector<AbiCall> calls_to_perform() const;
};

// Reads a whole transcript. On a line that is none of the above, returns
// nothing and sets `error` to "SOURCE:LINE: what is wrong".
std::optional<Transcript> read_transcript(std::istream& input, std::string source_name,
                                          std::string& error);

// The first place where a session went otherwise than its transcript.
struct TranscriptMismatch {
    long line_number = 0;          // the expected line, or the transcript's end
    std::size_t call_number = 0;   // calls made so far, the one in progress last
    long call_line_number = 0;     // that call's line, 0 before the first
    std::string call_description;  // describe_call of it, empty before the first
    std::string expected;          // the expected line, or "(the transcript ends here)"
    std::string actual;            // what came instead, or "(nothing)"
    bool both_lines = false;       // neither of the two is "(...)"

    // "SOURCE:LINE: at call N (line L), DESCRIPTION: ...", then the
    // expected and the actual line, each on a line of its own, and the
    // column at which they part.
    [[nodiscard]] std::string message(std::string_view source_name) const;
    // The same, line by line: the first says what differs, the rest show it.
    [[nodiscard]] std::vector<std::string> message_lines(std::string_view source_name) const;
};

// Holds a session, told event by event, to a transcript. Every event after
// the first mismatch is ignored: the session should stop making calls once
// failed() is true.
class TranscriptMatcher {
public:
    explicit TranscriptMatcher(const Transcript& transcript) : transcript_(transcript) {}

    // The session's first PluginGetRuntime, made before any call of the
    // transcript's: held to the transcript only when it begins with a
    // runtime line.
    void session_runtime(std::string_view identifier);
    void runtime(std::string_view identifier);
    void call_made(const AbiCall& call, bool inside);
    void reply(CallbackChoice receiver, std::string_view name, std::string_view payload);
    // The session made every call: the transcript must end here.
    void finish();

    [[nodiscard]] bool failed() const { return mismatch_.has_value(); }
    [[nodiscard]] const std::optional<TranscriptMismatch>& mismatch() const { return mismatch_; }

private:
    void expect(std::string actual_line);

    const Transcript& transcript_;
    std::size_t next_ = 0;
    std::size_t calls_ = 0;
    long call_line_ = 0;
    std::string call_description_;
    std::optional<TranscriptMismatch> mismatch_;
};

// The transcript a plugin that keeps to the ABI model would give for
// `calls`, made from the just-loaded state (the session's first runtime
// line included): every line, in order.
std::vector<std::string> model_transcript(const std::vector<AbiCall>& calls);

}  // namespace marrowfinch::vesk

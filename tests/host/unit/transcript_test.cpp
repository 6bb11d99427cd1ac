// Reading transcripts back: the lines a session prints, as files are found
// (other line ends, white space stripped), and what is refused with why.
#include "session/transcript.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "session/script_syntax.h"

namespace marrowfinch::vesk {
namespace {

// These tests take transcript text through read_transcript into items, then use the items in one
// of three ways: compared with what was written, listed as calls to perform, or handed to a
// TranscriptMatcher. A matcher is fed the session's events in the order they happen, and holds the
// first departure as a mismatch whose message is checked. Text that cannot be read yields no
// transcript, and its reason comes back through the error string.
std::optional<Transcript> read(const std::string& text, std::string& error) {
    std::istringstream input(text);
    return read_transcript(input, "t", error);
}

// Joins up to eight pieces picked to collide with the transcript's own syntax: a backslash and an
// x can meet to look like an escape, a leading ! looks like a directive, and \xff is not valid
// UTF-8. A name gets at least one piece, while a payload or runtime may be empty.
std::string random_text(std::mt19937& random, bool name) {
    static constexpr std::string_view kPieces[] = {"\\", "x", " ",  "\t", "\u00a0", "\ufeff",
                                                   "!",  "{", "\"", "\r", "\xff",   "\u00e9"};
    std::uniform_int_distribution<std::size_t> length(name ? 1 : 0, 8);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text += kPieces[piece(random)];
    return text;
}

TEST(Transcript, ReadsBackAnyTextsFromFilesOfAnySystemAndStrippedWhiteSpace) {
    // The fixed seed repeats the same draws from run to run with a given standard library, so a
    // failing round can be reached again.
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        const std::string name = random_text(random, true);
        const std::string payload = random_text(random, false);
        const std::string runtime = random_text(random, false);
        const std::vector<std::string> lines = {
            transcript_runtime_line(runtime),
            transcript_call_line(AbiCall::event(name, payload), false),
            transcript_reply_line(CallbackChoice::b, name, payload)};
        // The third ending puts a space and a tab before the line break, so white space that
        // belongs to a text must have been escaped by the writer to be told apart from this
        // padding.
        for (const std::string_view line_end : {"\n", "\r\n", " \t\r\n"}) {
            // A file saved on Windows: CR LF, and a byte-order mark first.
            std::string text = line_end == std::string_view("\r\n") ? "\xef\xbb\xbf" : "";
            for (const std::string& line : lines) text += line + std::string(line_end);
            std::string error;
            const std::optional<Transcript> transcript = read(text, error);
            ASSERT_TRUE(transcript) << error << "\n" << text;
            ASSERT_EQ(transcript->items.size(), 3U) << text;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // Writing the item out again must give the line without its ending, so neither the
                // padding nor the byte-order mark may leak into a text.
                EXPECT_EQ(transcript->items[i].line(), lines[i]);
            }
            EXPECT_EQ(transcript->items[0].name, runtime);
            // A call keeps a text and its length as separate fields, so the two are resolved
            // together before the comparison with the drawn bytes.
            EXPECT_EQ(effective_text(transcript->items[1].call.name,
                                     transcript->items[1].call.name_length),
                      name);
            EXPECT_EQ(effective_text(transcript->items[1].call.payload,
                                     transcript->items[1].call.payload_length),
                      payload);
            EXPECT_EQ(transcript->items[2].payload, payload);
            EXPECT_EQ(transcript->items[2].receiver, CallbackChoice::b);
        }
    }
}

// Calls from inside the callback are held for the reply above them: two in
// a row are made in their order, before the outer call that brings it.
TEST(Transcript, CallsFromInsideTheCallbackKeepTheirOrder) {
    std::string error;
    const std::optional<Transcript> transcript = read(
        "runtime: vesk\n-> !load A\n<- ready\n-> ping\n<- pong\n-> !inside stats\n"
        "<- stats_reply\n-> !inside !callback B\n-> !inside ping\n<-B pong\n-> stats\n",
        error);
    ASSERT_TRUE(transcript) << error;
    std::vector<std::string> order;
    for (const AbiCall& call : transcript->calls_to_perform()) {
        order.push_back(script_line(call));
    }
    // The outer ping is written above its three inside calls but listed after them: they have to
    // be ready before ping brings the pong that sets them off.
    const std::vector<std::string> expected = {
        "!load A", "!inside stats", "!inside !callback B", "!inside ping", "ping", "stats"};
    EXPECT_EQ(order, expected);
}

TEST(Transcript, RefusesWhatIsNoTranscriptSayingWhy) {
    struct Refused {
        const char* text;
        const char* reason;
    };
    // Each reason is looked for as a part of the message. The line numbers count from one and
    // include runtime and comment lines, so the call below "# note" is reported at t:2.
    for (const Refused& c : {
             Refused{"runtime: vesk\n<- ready {}\n<- pong\n",
                     "t:2: a reply before any call, as "
                     "`vesk-host run --quiet`"},
             Refused{R"({"kind":"runtime","runtime":"vesk"})", "without --json"},
             Refused{"-> ping\n<- pong \\x4\n", R"(t:2: \x needs two hex digits)"},
             Refused{"# note\n-> !inside ping\n", "t:2: a call from inside the callback before"},
             Refused{"-> ping\n-> !inside !inside stats\n", "t:2: !inside holds one call"},
             Refused{"-> ping\n<-Bpong\n", R"(t:2: expected "-> CALL")"},
         }) {
        std::string error;
        EXPECT_FALSE(read(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(Transcript, AMismatchNamesTheColumnWhereTheLinesPart) {
    std::string long_reply = R"(<- echo {"message":"echo from Vesk: )" + std::string(900, 'a');
    std::string error;
    const std::optional<Transcript> transcript =
        read("-> ping\n" + long_reply + "b\"}\n-> stats\n", error);
    ASSERT_TRUE(transcript) << error;
    TranscriptMatcher matcher(*transcript);
    matcher.call_made(AbiCall::event("ping"), false);
    matcher.reply(CallbackChoice::a, "echo",
                  R"({"message":"echo from Vesk: )" + std::string(900, 'a') + "\u00e9\"}");
    // Has to stop the test here, since the next line dereferences the mismatch.
    ASSERT_TRUE(matcher.failed());
    const std::string message = matcher.mismatch()->message("t");
    // Only the last 16 agreeing characters are quoted, after an ellipsis, which keeps the message
    // short however long the line is.
    const std::string around = "\"..." + std::string(16, 'a');
    EXPECT_NE(message.find("\n  first differs at column 937: expected " + around +
                           "b\"}\", actual " + around + "\u00e9\"}\""),
              std::string::npos)
        << message;

    // The hint to record again belongs to doubled backslashes alone, and this difference has none.
    EXPECT_EQ(message.find("record it again"), std::string::npos) << message;

    // A fresh matcher, as the first has already failed. Here "-> ping" meets "-> pong", which part
    // at the fifth character.
    TranscriptMatcher short_lines(*transcript);
    short_lines.call_made(AbiCall::event("pong"), false);
    ASSERT_TRUE(short_lines.failed());
    EXPECT_NE(short_lines.mismatch()->message("t").find("\n  first differs at column 5"),
              std::string::npos)
        << short_lines.mismatch()->message("t");
}

TEST(Transcript, AMismatchOnDoubledBackslashesSaysTheTranscriptMayBeOld) {
    std::string error;
    // Once the C++ escapes are undone, the recorded reply has two backslashes before each inner
    // quote, where the reply fed to the matcher below has one.
    const std::optional<Transcript> transcript = read(
        "-> ui_message say \"hi\"\n<- echo {\"message\":\"echo from Vesk: say \\\\\"hi\\\\\"\"}\n",
        error);
    ASSERT_TRUE(transcript) << error;
    TranscriptMatcher matcher(*transcript);
    matcher.call_made(AbiCall::event("ui_message", "say \"hi\""), false);
    matcher.reply(CallbackChoice::a, "echo", R"({"message":"echo from Vesk: say \"hi\""})");
    ASSERT_TRUE(matcher.failed());
    const std::string message = matcher.mismatch()->message("t");
    EXPECT_NE(message.find("every backslash in it is doubled: record it again"), std::string::npos)
        << message;
}

TEST(Transcript, OneWithoutARuntimeLineIsNotHeldToTheSessionsRuntime) {
    std::string error;
    const std::optional<Transcript> transcript = read("-> ping\n<- pong\n", error);
    ASSERT_TRUE(transcript) << error;
    TranscriptMatcher matcher(*transcript);
    matcher.session_runtime("vesk");
    matcher.call_made(AbiCall::event("ping"), false);
    matcher.reply(CallbackChoice::a, "pong", "");
    matcher.finish();
    // The streamed message is evaluated only if the expectation fails, so the mismatch is not
    // dereferenced when there is none.
    EXPECT_FALSE(matcher.failed()) << matcher.mismatch()->message("t");

    // Differs from the session's runtime by the case of one letter, which is enough to fail before
    // a call is made.
    const std::optional<Transcript> other = read("runtime: Vesk\n-> ping\n", error);
    ASSERT_TRUE(other) << error;
    TranscriptMatcher before_any_call(*other);
    before_any_call.session_runtime("vesk");
    ASSERT_TRUE(before_any_call.failed());
    // The 74 characters are exactly the length of the expected opening, which leaves the rest of
    // the message free to change.
    EXPECT_EQ(before_any_call.mismatch()->message("t").substr(0, 74),
              "t:1: before the first call, the session went otherwise than the transcript");
}

}  // namespace
}  // namespace marrowfinch::vesk

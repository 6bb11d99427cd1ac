// The transcript the ABI model writes for a random sequence is one the real
// plugin replays line for line: the shrunk sequence a check prints can be run
// as printed, and every kind of call and text reads back through it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "marrowfinch/host.h"
#include "sequences/random_sequences.h"
#include "session/session.h"
#include "session/transcript.h"

namespace marrowfinch::vesk {
namespace {

TEST(ModelTranscript, TheRealPluginReplaysItForRandomSequences) {
    for (std::uint64_t index = 0; index < 200; ++index) {
        std::string text;
        for (const std::string& line : model_transcript(random_sequence(11, index))) {
            text += line + "\n";
        }
        std::istringstream input(text);
        std::string error;
        const std::optional<Transcript> transcript = read_transcript(input, "model", error);
        ASSERT_TRUE(transcript) << error << "\n" << text;
        host::detail::PluginLibrary library;
        host::OpenResult opened;
        ASSERT_TRUE(library.open(MARROWFINCH_PLUGIN_PATH, opened)) << opened.message;
        const std::optional<TranscriptMismatch> mismatch =
            replay_transcript(library.entry_points(), *transcript, {});
        ASSERT_FALSE(mismatch) << "sequence " << index << ": " << mismatch->message("model") << "\n"
                               << text;
        library.close();
    }
}

}  // namespace
}  // namespace marrowfinch::vesk

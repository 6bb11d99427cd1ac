// An author's own sessions: each transcript given with --expect is a case
// of its own, named after its file, that makes the transcript's calls on a
// freshly loaded plugin and holds every line that comes back to it.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "cases/conformance_cases.h"
#include "session/session.h"
#include "session/transcript.h"

namespace marrowfinch::vesk {

bool add_transcript_cases(const std::vector<std::string>& paths,
                          std::vector<ConformanceCase>& cases, std::string& error) {
    for (const std::string& path : paths) {
        std::ifstream input(std::filesystem::path(host::native_path(path)), std::ios::binary);
        if (!input) {
            error = "cannot read the transcript " + path;
            return false;
        }
        std::optional<Transcript> read = read_transcript(input, path, error);
        if (!read) return false;
        auto transcript = std::make_shared<const Transcript>(std::move(*read));
        const std::size_t folder_end = path.find_last_of("/\\");
        const std::string name =
            "expect." + (folder_end == std::string::npos ? path : path.substr(folder_end + 1));
        for (const ConformanceCase& c : cases) {
            if (c.name == name) {
                error = "two transcripts make the case " + name + "; give them other file names";
                return false;
            }
        }
        cases.emplace_back(
            name, "the session of " + path + ", reply for reply",
            [transcript](CaseContext& c) {
                const std::optional<TranscriptMismatch> mismatch = replay_transcript(
                    c.entry_points(), *transcript, [&c](std::string_view step) { c.step(step); });
                if (!mismatch) {
                    c.set_case_note(std::to_string(transcript->calls_to_perform().size()) +
                                    " calls, every line as the transcript shows");
                    return;
                }
                const std::vector<std::string> lines =
                    mismatch->message_lines(transcript->source_name);
                for (std::size_t i = 1; i < lines.size(); ++i) c.add_case_detail(lines[i]);
                throw CaseFailure{lines.front()};
            },
            std::vector<std::string>{std::string(kTagTranscript)});
    }
    return true;
}

}  // namespace marrowfinch::vesk

// What one run of a case came to, as every part of the checker sees it:
// the case itself, the child process it runs in, the reports.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "marrowfinch/host.h"
#include "session/step_sink.h"

namespace marrowfinch::vesk {

// How one run of a case (or of a call sequence) ended. Crashed and timed
// out are said by the runner that watched the child; skipped by the check
// when the library does not load or this build cannot run the case; error
// when the checker itself failed to run it (no process, no pipe), which
// says nothing of the plugin.
enum class CaseStatus { passed, failed, crashed, timed_out, skipped, error };

struct CaseResult {
    CaseStatus status = CaseStatus::failed;
    std::string message;  // the reason, unless it passed
    double seconds = 0;
    std::string note;                  // worth knowing, pass or fail
    std::vector<std::string> details;  // lines shown below the verdict
    std::size_t failing_call = 0;      // of a call sequence, counted from 1; 0 for none
    // What the plugin wrote to stdout and stderr while the case ran: the
    // first kKeptOutputBytes, and how much there was in all.
    std::string output;
    std::size_t output_bytes = 0;
    // Why the library did not open, for a case that could not even start.
    host::OpenError open_error = host::OpenError::none;

    [[nodiscard]] bool passed() const { return status == CaseStatus::passed; }
    // A result with only its status and reason.
    static CaseResult ended(CaseStatus how, std::string reason) {
        CaseResult result;
        result.status = how;
        result.message = std::move(reason);
        return result;
    }
};

// Enough to see what a plugin says; a plugin that floods its output must
// not flood the report.
inline constexpr std::size_t kKeptOutputBytes = 4096;

}  // namespace marrowfinch::vesk

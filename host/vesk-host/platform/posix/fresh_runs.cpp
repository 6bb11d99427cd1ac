// POSIX: each sequence in a forked copy of the case's process, which reports
// as a case's child does: a step line before each call, then the verdict.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "harness/guarded_memory.h"
#include "harness/nested_call_watch.h"
#include "platform/posix/forked_child.h"
#include "sequences/sequence_runner.h"

namespace marrowfinch::vesk {

CaseResult FreshRuns::run(const std::vector<AbiCall>& calls, const CallLabel& label) {
    ++runs_;
    std::string error;
    std::unique_ptr<ReportingProcess> child = start_forked_child(
        [&](int report_fd) {
            explain_faults_on_lent_texts(report_fd);
            end_hung_nested_calls_with([report_fd](const std::string& message) {
                write_all(report_fd, verdict_line(CaseResult::ended(CaseStatus::failed, message)));
                _exit(1);
            });
            const CaseResult here = run_sequence_here(
                api_, calls,
                [report_fd](std::string_view text) { write_all(report_fd, step_line(text)); });
            write_all(report_fd, verdict_line(here));
            return 0;
        },
        ChildProcess::Kind::member, error);
    if (!child) return CaseResult::ended(CaseStatus::error, "the checker " + error);
    TimedChild run(std::move(child), run_seconds_,
                   [&](std::string_view step) { announce(step, label); });
    CaseResult result = run.result();
    if (!result.passed()) result.failing_call = step_call_number(run.last_step());
    return result;
}

// Each run has a process of its own: a crash is one run's verdict.
void FreshRuns::prepare_crash_note(const std::string& /*again*/) {}

}  // namespace marrowfinch::vesk

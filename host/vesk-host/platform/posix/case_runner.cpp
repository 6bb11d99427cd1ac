// POSIX isolation: fork per case, the verdict over a pipe, the plugin's
// output over another, SIGKILL to the case's whole process group when it
// ends or runs out of time.

#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "harness/guarded_memory.h"
#include "harness/nested_call_watch.h"
#include "platform/posix/forked_child.h"
#include "runners/case_child.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {
namespace {

int be_the_child(const ConformanceCase& conformance_case, const IsolationOptions& options,
                 int result_fd) {
    explain_faults_on_lent_texts(result_fd);
    end_hung_nested_calls_with([result_fd](const std::string& message) {
        write_all(result_fd, verdict_line(CaseResult::ended(CaseStatus::failed, message)));
        _exit(1);
    });
    const CaseResult result = run_case_here(
        conformance_case, options.library, options.settings,
        [result_fd](std::string_view text) { write_all(result_fd, step_line(text)); });
    write_all(result_fd, verdict_line(result));
    return result.passed() ? 0 : 1;
}

}  // namespace

std::unique_ptr<ReportingProcess> start_case_child(const ConformanceCase& conformance_case,
                                                   const IsolationOptions& options,
                                                   std::string& error) {
    return start_forked_child(
        [&](int result_fd) { return be_the_child(conformance_case, options, result_fd); },
        ChildProcess::Kind::group_leader, error);
}

void run_case_child(const ConformanceCase& /*conformance_case*/, const std::string& /*library*/,
                    const CaseSettings& /*settings*/, unsigned long long /*result_handle*/) {
    // POSIX children are forked and never started this way.
    std::abort();
}

}  // namespace marrowfinch::vesk

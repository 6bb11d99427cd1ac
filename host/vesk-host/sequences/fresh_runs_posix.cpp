// POSIX: each sequence in a forked copy of the case's process, which reports
// as a case's child does: a step line before each call, then the verdict.
#if !defined(_WIN32)

#include <sys/wait.h>

#include <chrono>
#include <string_view>

#include "process/child_process_posix.h"
#include "process/child_report.h"
#include "sequences/sequence_runner.h"

namespace marrowfinch::vesk {
namespace {

using Clock = std::chrono::steady_clock;
// Long enough for any sequence a plugin runs at a sane speed; short enough
// that a hang leaves the case time to shrink it.
constexpr double kTimeLimitSeconds = 5;

}  // namespace

CaseResult FreshRuns::run(const std::vector<AbiCall>& calls, const CallLabel& label) {
    ++runs_;
    std::string error;
    const std::unique_ptr<ChildProcess> child = ChildProcess::start(
        [&](int report_fd) {
            const CaseResult here = run_sequence_here(
                api_, calls,
                [report_fd](std::string_view text) { write_all(report_fd, step_line(text)); });
            write_all(report_fd, verdict_line(here));
            return 0;
        },
        ChildProcess::Kind::member, error);
    if (!child) return CaseResult::ended(CaseStatus::failed, "the checker " + error);
    ChildReport report([&](std::string_view step) { announce(step, label); });
    const auto feed = [&report](std::string_view bytes) { report.feed(bytes); };
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(kTimeLimitSeconds));
    bool timed_out = false;
    while (child->read(feed)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        ChildProcess::wait_for_any({child.get()}, left);
    }
    if (timed_out) child->stop();
    const int status = child->wait();
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::string how = timed_out ? out_of_time(kTimeLimitSeconds) : describe_child_end(status);
    CaseResult result =
        report.has_verdict() && clean
            ? report.verdict()
            : report.failure(timed_out ? CaseStatus::timed_out : CaseStatus::crashed, how);
    if (!result.passed()) result.failing_call = step_call_number(report.last_step());
    return result;
}

}  // namespace marrowfinch::vesk

#endif

// POSIX: each sequence in a forked copy of the case's process, which reports
// as a case's child does: a step line before each call, then the verdict.
#if !defined(_WIN32)

#include <sys/wait.h>

#include <chrono>
#include <string_view>

#include "runners/case_runner.h"
#include "runners/child_process_posix.h"
#include "sequences/sequence_runner.h"

namespace marrowfinch::vesk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeLimit = std::chrono::seconds(5);

}  // namespace

SequenceVerdict FreshRuns::run(const std::vector<AbiCall>& calls, const CallLabel& label) {
    ++runs_;
    SequenceVerdict verdict;
    std::string error;
    const std::unique_ptr<ChildProcess> child = ChildProcess::start(
        [&](int report_fd) {
            const SequenceVerdict here = run_sequence_here(
                api_, calls,
                [report_fd](std::string_view text) { write_all(report_fd, step_line(text)); });
            write_all(report_fd,
                      verdict_line(CaseResult::ended(
                          here.failed ? CaseStatus::failed : CaseStatus::passed, here.message)));
            return 0;
        },
        ChildProcess::Kind::member, error);
    if (!child) {
        verdict.failed = true;
        verdict.message = "the checker " + error;
        return verdict;
    }
    ChildReport report([&](std::string_view step) { announce(step, label); });
    const auto feed = [&report](std::string_view bytes) { report.feed(bytes); };
    const Clock::time_point deadline = Clock::now() + kTimeLimit;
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
    if (report.has_verdict() && clean && report.verdict().passed()) return verdict;
    const CaseResult result =
        report.has_verdict() && clean ? report.verdict()
        : timed_out ? report.failure(CaseStatus::timed_out, "did not finish within 5 s")
                    : report.failure(CaseStatus::crashed, describe_child_end(status));
    verdict.failed = true;
    verdict.failing_call = step_call_number(report.last_step());
    verdict.message = result.message;
    return verdict;
}

}  // namespace marrowfinch::vesk

#endif

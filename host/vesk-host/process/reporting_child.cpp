#include "process/reporting_child.h"

#include <utility>

namespace marrowfinch::vesk {

TimedChild::TimedChild(std::unique_ptr<ReportingProcess> process, double time_limit_seconds,
                       StepSink steps)
    : process_(std::move(process)),
      time_limit_seconds_(time_limit_seconds),
      report_(std::move(steps)),
      start_(Clock::now()),
      deadline_(start_ + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(time_limit_seconds))) {}

std::optional<CaseResult> TimedChild::poll() {
    process_->read(report_);
    CaseResult result;
    if (const std::optional<ReportingProcess::End> end = process_->ended()) {
        // What it wrote just before it ended.
        process_->read(report_);
        if (!report_.has_verdict()) {
            result = report_.failure(CaseStatus::crashed, end->how);
        } else if (end->clean) {
            result = report_.verdict();
        } else {
            // Its verdict was given, then its exit went wrong: what ran then
            // was left by the plugin (a stream or an exit handler of its own).
            const CaseResult given = report_.verdict();
            result = given;
            result.status = CaseStatus::crashed;
            result.message = end->how + " as it exited, after the case had " +
                             (given.passed() ? std::string("passed") : "failed: " + given.message) +
                             " (what the C library runs at exit was left by the plugin: a stream "
                             "or an exit handler of its own, which outlives the library)";
        }
    } else if (Clock::now() >= deadline_) {
        const std::string how = process_->stop();
        // What it wrote before it was stopped names the call that hung.
        process_->read(report_);
        result = report_.failure(CaseStatus::timed_out,
                                 out_of_time(time_limit_seconds_) + " and was " + how);
    } else {
        return std::nullopt;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return result;
}

CaseResult TimedChild::result() {
    for (;;) {
        if (std::optional<CaseResult> result = poll()) return std::move(*result);
        ReportingProcess::wait_a_little({process_.get()});
    }
}

}  // namespace marrowfinch::vesk

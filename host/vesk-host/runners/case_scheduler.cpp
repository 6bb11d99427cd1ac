// Runs cases in child processes, a number at a time, each under its time
// limit, and reports their results in the order of the cases.
#include <chrono>
#include <optional>
#include <utility>

#include "runners/case_child.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {
namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    std::size_t index = 0;
    std::unique_ptr<CaseChild> child;
    ChildReport report;
    Clock::time_point start;
    Clock::time_point deadline;
};

}  // namespace

void run_cases_isolated(const std::vector<const ConformanceCase*>& cases,
                        const IsolationOptions& options, const ResultSink& report) {
    const std::size_t jobs = options.jobs == 0 ? cases.size() : options.jobs;
    const auto time_limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.timeout_seconds));
    std::vector<std::optional<CaseResult>> results(cases.size());
    std::vector<Running> running;
    std::size_t next_to_start = 0;
    std::size_t next_to_report = 0;

    const auto finish = [&results](const Running& run, CaseResult result) {
        result.seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
        results[run.index] = std::move(result);
    };

    while (next_to_report < cases.size()) {
        while (next_to_start < cases.size() && running.size() < jobs) {
            const std::size_t index = next_to_start++;
            std::string error;
            std::unique_ptr<CaseChild> child = CaseChild::start(*cases[index], options, error);
            if (!child) {
                results[index] = CaseResult::ended(CaseStatus::failed, error);
                continue;
            }
            const Clock::time_point now = Clock::now();
            running.push_back({index, std::move(child), {}, now, now + time_limit});
        }

        std::vector<CaseChild*> children;
        children.reserve(running.size());
        for (const Running& run : running) children.push_back(run.child.get());
        CaseChild::wait_a_little(children);

        for (auto it = running.begin(); it != running.end();) {
            Running& run = *it;
            run.child->read(run.report);
            if (const std::optional<CaseChild::End> end = run.child->ended()) {
                // What it wrote just before it ended.
                run.child->read(run.report);
                finish(run, run.report.has_verdict() && end->clean
                                ? run.report.verdict()
                                : run.report.failure(CaseStatus::crashed, end->how));
            } else if (Clock::now() >= run.deadline) {
                const std::string how = run.child->stop();
                run.child->read(run.report);
                finish(run, run.report.failure(
                                CaseStatus::timed_out,
                                out_of_time(options.timeout_seconds) + " and was " + how));
            } else {
                ++it;
                continue;
            }
            it = running.erase(it);
        }

        while (next_to_report < cases.size() && results[next_to_report]) {
            report(next_to_report, *results[next_to_report]);
            ++next_to_report;
        }
    }
}

}  // namespace marrowfinch::vesk

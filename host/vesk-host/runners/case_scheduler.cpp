// Runs cases in child processes, a number at a time, each under its time
// limit, and reports their results in the order of the cases.
#include <optional>
#include <utility>

#include "process/reporting_child.h"
#include "runners/case_child.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {
namespace {

// Ties a child to its case's index, because children may finish in another order than they
// started.
struct Running {
    std::size_t index = 0;
    TimedChild child;
};

}  // namespace

// Each pass starts children while there is room, waits briefly, polls them, then reports. With two
// jobs and three cases, if case 1 ends first its result stays in results[1] while case 2 starts,
// and it is reported right after case 0.
void run_cases_isolated(const std::vector<const ConformanceCase*>& cases,
                        const IsolationOptions& options, const ResultSink& report) {
    const std::size_t jobs = options.jobs == 0 ? cases.size() : options.jobs;
    std::vector<std::optional<CaseResult>> results(cases.size());
    std::vector<Running> running;
    std::size_t next_to_start = 0;
    std::size_t next_to_report = 0;

    while (next_to_report < cases.size()) {
        while (next_to_start < cases.size() && running.size() < jobs) {
            const std::size_t index = next_to_start++;
            std::string error;
            std::unique_ptr<ReportingProcess> child =
                start_case_child(*cases[index], options, error);
            // A case that cannot start fails with the reason and takes up no job, so the next one
            // is tried at once.
            if (!child) {
                results[index] = CaseResult::ended(CaseStatus::failed, error);
                continue;
            }
            running.push_back({index, TimedChild(std::move(child), options.timeout_seconds)});
        }

        std::vector<ReportingProcess*> children;
        children.reserve(running.size());
        for (const Running& run : running) children.push_back(run.child.process());
        ReportingProcess::wait_a_little(children);

        for (auto it = running.begin(); it != running.end();) {
            if (std::optional<CaseResult> result = it->child.poll()) {
                results[it->index] = std::move(*result);
                // erase returns the element after the removed one, so only the other branch
                // advances.
                it = running.erase(it);
            } else {
                ++it;
            }
        }

        // Stops at the first empty slot, which keeps the reports in order.
        while (next_to_report < cases.size() && results[next_to_report]) {
            report(next_to_report, *results[next_to_report]);
            ++next_to_report;
        }
    }
}

}  // namespace marrowfinch::vesk

// Runs cases in child processes, a number at a time, each under its time
// limit, and reports their results in the order of the cases.
#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "process/reporting_child.h"
#include "runners/case_child.h"
#include "runners/case_runner.h"
#include "runners/checker_blame.h"

namespace marrowfinch::vesk {
namespace {

// A case whose child is alive. `index` is its place in `cases`, `results` and `tries`, which stays
// the same when the case is started again.
struct Running {
    std::size_t index = 0;
    TimedChild child;
};

// Each case gets one more try when the checker, not the plugin, is what
// kept it from running.
constexpr int kTriesPerCase = 2;

}  // namespace

// Runs on the calling thread in rounds: fill the free slots, wait briefly, poll the children, then
// report whatever is next in order. The loop ends only when each case has been reported, so a case
// must either get a result or go back into `to_start`.
void run_cases_isolated(const std::vector<const ConformanceCase*>& cases,
                        const IsolationOptions& options, const ResultSink& report) {
    const std::size_t jobs = options.jobs == 0 ? cases.size() : options.jobs;
    std::vector<std::optional<CaseResult>> results(cases.size());
    std::vector<int> tries(cases.size(), 0);
    std::deque<std::size_t> to_start;
    for (std::size_t index = 0; index < cases.size(); ++index) to_start.push_back(index);
    std::vector<Running> running;
    std::size_t next_to_report = 0;
    // Each name in the list spoils one start. Listed once, a case succeeds in starting on its
    // second try; listed twice, it uses up both tries and is reported as an error.
    const auto planted_failure = [&options](const ConformanceCase& c) {
        if (options.planted_start_failures == nullptr) return false;
        std::vector<std::string>& planted = *options.planted_start_failures;
        const auto it = std::find(planted.begin(), planted.end(), c.name);
        if (it == planted.end()) return false;
        planted.erase(it);
        return true;
    };

    // Keeps the result, or starts the case again after a first error.
    const auto settle = [&](std::size_t index, CaseResult result) {
        // `tries` already counts the start that just failed: after the first error it is 1 and the
        // case goes back, after the second it is 2 and the error stands. The case goes to the
        // front because the results after it cannot be reported until it is settled.
        if (result.status == CaseStatus::error && tries[index] < kTriesPerCase) {
            to_start.push_front(index);
            return;
        }
        results[index] = std::move(result);
    };

    while (next_to_report < cases.size()) {
        while (!to_start.empty() && running.size() < jobs) {
            const std::size_t index = to_start.front();
            to_start.pop_front();
            ++tries[index];
            std::string error;
            std::unique_ptr<ReportingProcess> child;
            if (planted_failure(*cases[index])) {
                error = "cannot start the case's process (a failure planted for a test)";
            } else {
                child = start_case_child(*cases[index], options, error);
            }
            // A failed start takes no slot, so this loop goes straight on, with the same case if
            // `settle` put it back.
            if (!child) {
                settle(index, CaseResult::ended(CaseStatus::error, error));
                continue;
            }
            running.push_back({index, TimedChild(std::move(child), options.timeout_seconds)});
        }

        // Built anew each round, since `running` changes and its elements may move.
        std::vector<ReportingProcess*> children;
        children.reserve(running.size());
        for (const Running& run : running) children.push_back(run.child.process());
        // When no start succeeded there is nothing to wait for.
        if (!children.empty()) ReportingProcess::wait_a_little(children);

        for (auto it = running.begin(); it != running.end();) {
            if (std::optional<CaseResult> result = it->child.poll()) {
                // Blame is sorted out before settling, so a crash while only reading the file has
                // become an error by then and earns a second try. `settle` does not touch
                // `running`, so `it` stays valid for the erase.
                settle(it->index, blamed_where_it_belongs(*cases[it->index], std::move(*result)));
                it = running.erase(it);
            } else {
                ++it;
            }
        }

        while (next_to_report < cases.size() && results[next_to_report]) {
            report(next_to_report, *results[next_to_report]);
            ++next_to_report;
        }
    }
}

}  // namespace marrowfinch::vesk

#include "reports/case_outcome.h"

#include <algorithm>

namespace marrowfinch::vesk {

namespace {

bool ran(const CaseResult& run) { return run.status != CaseStatus::skipped; }
bool ran_and_did_not_pass(const CaseResult& run) { return ran(run) && !run.passed(); }

std::size_t count_with(const std::vector<CaseOutcome>& outcomes,
                       bool (*wanted)(CaseStatus status)) {
    return static_cast<std::size_t>(
        std::count_if(outcomes.begin(), outcomes.end(),
                      [wanted](const CaseOutcome& o) { return wanted(o.status()); }));
}

}  // namespace

CaseStatus CaseOutcome::status() const {
    // Covers an empty `runs` as well as one that holds only skipped entries.
    if (runs_made() == 0) return CaseStatus::skipped;
    return telling_run().status;
}

std::size_t CaseOutcome::runs_made() const {
    return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), ran));
}

double CaseOutcome::seconds() const {
    double total = 0;
    for (const CaseResult& run : runs) total += run.seconds;
    return total;
}

// Runs that ended passed, timed_out, crashed give the timed_out one. The reference points into
// `runs`, so changing that vector can invalidate it.
const CaseResult& CaseOutcome::telling_run() const {
    const auto failed = std::find_if(runs.begin(), runs.end(), ran_and_did_not_pass);
    if (failed != runs.end()) return *failed;
    const auto last_ran = std::find_if(runs.rbegin(), runs.rend(), ran);
    if (last_ran != runs.rend()) return *last_ran;
    // Static, because the reference returned must outlive this call.
    static const CaseResult kNotRun = CaseResult::ended(CaseStatus::skipped, {});
    return runs.empty() ? kNotRun : runs.back();
}

// For a case that did not pass: after several passing runs it would read "failed in 0 of 3 runs".
// Skipped repetitions are left out of both numbers, so skipped, crashed, passed, crashed gives
// "failed in 2 of 3 runs".
std::string CaseOutcome::reason() const {
    const std::size_t made = runs_made();
    if (made <= 1) return telling_run().message;
    const auto failures =
        static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), ran_and_did_not_pass));
    return "failed in " + std::to_string(failures) + " of " + std::to_string(made) +
           " runs; first: " + telling_run().message;
}

std::size_t CheckSummary::count_passed(const std::vector<CaseOutcome>& outcomes) {
    return count_with(outcomes, [](CaseStatus s) { return s == CaseStatus::passed; });
}

std::size_t CheckSummary::count_failed(const std::vector<CaseOutcome>& outcomes) {
    return count_with(outcomes, [](CaseStatus s) {
        return s != CaseStatus::passed && s != CaseStatus::skipped && s != CaseStatus::error;
    });
}

std::size_t CheckSummary::count_errors(const std::vector<CaseOutcome>& outcomes) {
    return count_with(outcomes, [](CaseStatus s) { return s == CaseStatus::error; });
}

std::size_t CheckSummary::count_skipped(const std::vector<CaseOutcome>& outcomes) {
    return count_with(outcomes, [](CaseStatus s) { return s == CaseStatus::skipped; });
}

std::string name_with_tags(const ConformanceCase& conformance_case) {
    std::string text = conformance_case.name;
    if (!conformance_case.tags.empty()) {
        text += " [";
        for (std::size_t i = 0; i < conformance_case.tags.size(); ++i) {
            if (i > 0) text += ',';
            text += conformance_case.tags[i];
        }
        text += ']';
    }
    return text;
}

}  // namespace marrowfinch::vesk

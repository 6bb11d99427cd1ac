#include "reports/case_outcome.h"

#include <algorithm>

namespace marrowfinch::vesk {

bool CaseOutcome::passed() const {
    return ran() &&
           std::all_of(runs.begin(), runs.end(), [](const CaseResult& r) { return r.passed; });
}

double CaseOutcome::seconds() const {
    double total = 0;
    for (const CaseResult& run : runs) total += run.seconds;
    return total;
}

const CaseResult& CaseOutcome::telling_run() const {
    const auto failed =
        std::find_if(runs.begin(), runs.end(), [](const CaseResult& r) { return !r.passed; });
    return failed == runs.end() ? runs.back() : *failed;
}

std::string CaseOutcome::failure_message() const {
    const auto failures = static_cast<std::size_t>(
        std::count_if(runs.begin(), runs.end(), [](const CaseResult& r) { return !r.passed; }));
    if (runs.size() <= 1) return telling_run().message;
    return "failed in " + std::to_string(failures) + " of " + std::to_string(runs.size()) +
           " runs; first: " + telling_run().message;
}

std::size_t CheckSummary::count_passed(const std::vector<CaseOutcome>& outcomes) {
    return static_cast<std::size_t>(std::count_if(outcomes.begin(), outcomes.end(),
                                                  [](const CaseOutcome& o) { return o.passed(); }));
}

std::size_t CheckSummary::count_failed(const std::vector<CaseOutcome>& outcomes) {
    return static_cast<std::size_t>(
        std::count_if(outcomes.begin(), outcomes.end(),
                      [](const CaseOutcome& o) { return o.ran() && !o.passed(); }));
}

std::size_t CheckSummary::count_skipped(const std::vector<CaseOutcome>& outcomes) {
    return static_cast<std::size_t>(std::count_if(outcomes.begin(), outcomes.end(),
                                                  [](const CaseOutcome& o) { return !o.ran(); }));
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

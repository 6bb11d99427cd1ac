// What a check run found for one case, over every repetition, as all the
// reports see it.
#pragma once

#include <string>
#include <vector>

#include "cases/conformance_cases.h"
#include "harness/case_result.h"

namespace marrowfinch::vesk {

struct CaseOutcome {
    const ConformanceCase* conformance_case = nullptr;
    std::vector<CaseResult> runs;  // one per repetition, skipped ones included

    // Skipped when it ran in no repetition; else passed when every run
    // that ran passed; else how the first one that did not pass ended.
    [[nodiscard]] CaseStatus status() const;
    [[nodiscard]] bool passed() const { return status() == CaseStatus::passed; }
    // The repetitions in which it ran.
    [[nodiscard]] std::size_t runs_made() const;
    [[nodiscard]] double seconds() const;
    // The first run that did not pass, or the last run that ran, or (for a
    // case that never ran) the last skipped one.
    [[nodiscard]] const CaseResult& telling_run() const;
    // Unless it passed: why it was skipped, the message of its one run, or
    // "failed in 2 of 5 runs; first: MESSAGE".
    [[nodiscard]] std::string reason() const;
};

struct CheckSummary {
    std::string library;
    std::string notice;  // said once, before the cases (e.g. only the file is read)
    std::vector<std::pair<std::string, std::string>> settings;  // name, value
    std::size_t repeat = 1;
    [[nodiscard]] static std::size_t count_passed(const std::vector<CaseOutcome>& outcomes);
    // Failed, crashed or timed out: what the plugin did.
    [[nodiscard]] static std::size_t count_failed(const std::vector<CaseOutcome>& outcomes);
    // The checker could not run them: nothing of the plugin's.
    [[nodiscard]] static std::size_t count_errors(const std::vector<CaseOutcome>& outcomes);
    [[nodiscard]] static std::size_t count_skipped(const std::vector<CaseOutcome>& outcomes);
};

// "threads.exact_count [beyond-abi]"
std::string name_with_tags(const ConformanceCase& conformance_case);

}  // namespace marrowfinch::vesk

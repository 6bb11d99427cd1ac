// What a check run found for one case, over every repetition, as all the
// reports see it.
#pragma once

#include <string>
#include <vector>

#include "cases/conformance_cases.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {

struct CaseOutcome {
    const ConformanceCase* conformance_case = nullptr;
    std::vector<CaseResult> runs;  // one per repetition; none when it could not run
    std::string skipped_because;   // set when it did not run at all

    [[nodiscard]] bool ran() const { return !runs.empty(); }
    [[nodiscard]] bool passed() const;
    [[nodiscard]] double seconds() const;
    // The first failing run, or the last run when all passed.
    [[nodiscard]] const CaseResult& telling_run() const;
    // "failed in 2 of 5 runs; first: MESSAGE", or the message of the one run.
    [[nodiscard]] std::string failure_message() const;
};

struct CheckSummary {
    std::string library;
    std::string notice;  // said once, before the cases (e.g. only the file is read)
    std::vector<std::pair<std::string, std::string>> settings;  // name, value
    std::size_t repeat = 1;
    [[nodiscard]] static std::size_t count_passed(const std::vector<CaseOutcome>& outcomes);
    [[nodiscard]] static std::size_t count_failed(const std::vector<CaseOutcome>& outcomes);
    [[nodiscard]] static std::size_t count_skipped(const std::vector<CaseOutcome>& outcomes);
};

// "threads.exact_count [beyond-abi]"
std::string name_with_tags(const ConformanceCase& conformance_case);

}  // namespace marrowfinch::vesk

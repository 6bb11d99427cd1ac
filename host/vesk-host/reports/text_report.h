// The report on the terminal: one line per case as it completes (with
// --repeat, one per case and run), its detail lines below, then the totals;
// or all of it at the end, for a file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "reports/case_outcome.h"

namespace marrowfinch::vesk {

void print_case_line(const ConformanceCase& conformance_case, const CaseResult& result,
                     std::size_t run, std::size_t runs);
// "5 passed, 1 failed, 2 not run because ...": the last line.
std::string text_summary(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes);
// The whole report, the notice first.
std::string text_report(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes);

}  // namespace marrowfinch::vesk

// The report on the terminal: one line per case as it completes (with
// --repeat, one per case and run), its detail lines below, then the totals.
#pragma once

#include <cstddef>
#include <vector>

#include "reports/case_outcome.h"

namespace marrowfinch::vesk {

void print_case_line(const ConformanceCase& conformance_case, const CaseResult& result,
                     std::size_t run, std::size_t runs);
void print_text_summary(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes);

}  // namespace marrowfinch::vesk

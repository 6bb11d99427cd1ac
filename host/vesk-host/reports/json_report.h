// The report as one JSON document on stdout, for tools.
#pragma once

#include <string>
#include <vector>

#include "reports/case_outcome.h"

namespace marrowfinch::vesk {

std::string json_report(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes);

}  // namespace marrowfinch::vesk

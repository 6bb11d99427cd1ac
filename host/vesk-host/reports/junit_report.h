// The report as JUnit XML, the form CI test reporters read: one testsuite
// for the library, one testcase per case, a failure element with the
// message for each failing case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reports/case_outcome.h"

namespace marrowfinch::vesk {

std::string junit_report(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes);

// Any bytes as XML 1.0 character data or attribute text: markup escaped,
// bytes XML cannot carry (most control bytes, ill-formed UTF-8) as \xHH.
std::string xml_text(std::string_view bytes);

}  // namespace marrowfinch::vesk

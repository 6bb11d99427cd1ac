// Whose fault a case's crash is. A case that reads only the library file
// runs none of the plugin's code: if its process crashes or hangs, the
// checker's own reader did, and that is a checker error, never the
// plugin's failure or its output.
#pragma once

#include "cases/conformance_cases.h"
#include "harness/case_result.h"

namespace marrowfinch::vesk {

CaseResult blamed_where_it_belongs(const ConformanceCase& conformance_case, CaseResult result);

}  // namespace marrowfinch::vesk

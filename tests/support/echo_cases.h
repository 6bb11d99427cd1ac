// The echo table lives with the conformance checker, which runs the same
// cases against any plugin; the plugin's tests read it from there.
#pragma once

#include "echo_case_table.h"

namespace marrowfinch::testing {
using conformance::echo_cases;
using conformance::EchoCase;
using conformance::kReplacement;
using conformance::repeat;
}  // namespace marrowfinch::testing

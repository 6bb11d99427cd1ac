// Builds without the binary reader (LIEF is not there, as in the MinGW
// build): no case reads the library file.
#include "cases/conformance_cases.h"

namespace marrowfinch::vesk {

void add_binary_cases(std::vector<ConformanceCase>& /*cases*/) {}

bool binary_cases_built_in() { return false; }

}  // namespace marrowfinch::vesk

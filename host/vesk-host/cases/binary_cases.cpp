#include "cases/conformance_cases.h"
namespace marrowfinch::vesk {
void add_binary_cases(std::vector<ConformanceCase>& /*cases*/) {}
bool binary_cases_built_in() { return false; }
}  // namespace marrowfinch::vesk

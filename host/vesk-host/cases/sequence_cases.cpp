#include "cases/conformance_cases.h"
namespace marrowfinch::vesk {
void add_sequence_cases(std::vector<ConformanceCase>& /*cases*/) {}
}  // namespace marrowfinch::vesk

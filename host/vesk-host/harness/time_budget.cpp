/*
 * Measures both clocks from their readings at construction, and has time left only while neither
 * limit is reached.
 */
#include "harness/time_budget.h"

namespace marrowfinch::vesk {

TimeBudget::TimeBudget(double processor_seconds_limit, double wall_seconds)
    : processor_limit_(processor_seconds_limit),
      wall_limit_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(wall_seconds))),
      processor_start_(processor_seconds()),
      wall_start_(std::chrono::steady_clock::now()) {}

bool TimeBudget::left() const {
    // Both comparisons are strict, so a limit of 0 leaves no time for even one round.
    return processor_seconds_spent() < processor_limit_ &&
           std::chrono::steady_clock::now() - wall_start_ < wall_limit_;
}

double TimeBudget::processor_seconds_spent() const {
    return processor_seconds() - processor_start_;
}

}  // namespace marrowfinch::vesk

// Counts calls to malloc, calloc, realloc, free and the global operators new
// and delete, from anywhere in the process, between start and stop.
#pragma once

namespace marrowfinch::testing {
void start_counting_allocations();
long stop_counting_allocations();
}  // namespace marrowfinch::testing

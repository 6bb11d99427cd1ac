/*
 * Adds up user and system time of this process and of its children, which count only once they
 * have ended and been waited for.
 */
#include <sys/resource.h>

#include "harness/time_budget.h"

namespace marrowfinch::vesk {

double processor_seconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        // A failed query adds nothing.
        if (getrusage(who, &usage) != 0) continue;
        for (const timeval& time : {usage.ru_utime, usage.ru_stime}) {
            total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
        }
    }
    return total;
}

}  // namespace marrowfinch::vesk

#include "harness/time_budget.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <cstdint>

namespace marrowfinch::vesk {

double processor_seconds() {
#if defined(_WIN32)
    // Child processes are not counted here: on Windows the checker runs
    // sequences in the case's own process.
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) == 0) return 0;
    const auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        if (getrusage(who, &usage) != 0) continue;
        for (const timeval& time : {usage.ru_utime, usage.ru_stime}) {
            total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
        }
    }
    return total;
#endif
}

TimeBudget::TimeBudget(double processor_seconds_limit, double wall_seconds)
    : processor_limit_(processor_seconds_limit),
      wall_limit_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(wall_seconds))),
      processor_start_(processor_seconds()),
      wall_start_(std::chrono::steady_clock::now()) {}

bool TimeBudget::left() const {
    return processor_seconds_spent() < processor_limit_ &&
           std::chrono::steady_clock::now() - wall_start_ < wall_limit_;
}

double TimeBudget::processor_seconds_spent() const {
    return processor_seconds() - processor_start_;
}

}  // namespace marrowfinch::vesk

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "harness/time_budget.h"

namespace marrowfinch::vesk {

double processor_seconds() {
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
}

}  // namespace marrowfinch::vesk

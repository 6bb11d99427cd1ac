// How long a case that tries things at random may go on: until it has had
// some seconds of processor time, or a limit of wall clock has passed,
// whichever comes first. Processor time rather than wall clock, so that a
// busy machine does not shrink what a case tries; the wall clock limit keeps
// the case inside its time limit all the same.
#pragma once

#include <chrono>

namespace marrowfinch::vesk {

// This process's processor time, all threads, and that of the child
// processes it has waited for, in seconds (platform/*/processor_time.cpp).
double processor_seconds();

class TimeBudget {
public:
    TimeBudget(double processor_seconds, double wall_seconds);

    // Whether there is time left for another round.
    [[nodiscard]] bool left() const;
    // Processor time spent since the budget started.
    [[nodiscard]] double processor_seconds_spent() const;
    // The two limits, in seconds.
    [[nodiscard]] double processor_limit() const { return processor_limit_; }
    [[nodiscard]] double wall_limit() const {
        return std::chrono::duration<double>(wall_limit_).count();
    }

private:
    double processor_limit_;
    std::chrono::steady_clock::duration wall_limit_;
    double processor_start_;
    std::chrono::steady_clock::time_point wall_start_;
};

}  // namespace marrowfinch::vesk

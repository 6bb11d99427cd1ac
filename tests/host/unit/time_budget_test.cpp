// The time budget of the cases that try things for a while: it ends on
// whichever of its two clocks runs out first, and its processor clock counts
// every thread of the process and the child processes it has waited for.
#include "harness/time_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace marrowfinch::vesk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kGiveUp = std::chrono::seconds(5);

// Spins on this thread for `seconds` of its own processor time at least.
void spin_for_processor_seconds(double seconds) {
    const double start = processor_seconds();
    std::atomic<unsigned> sink{0};
    while (processor_seconds() - start < seconds) sink.fetch_add(1, std::memory_order_relaxed);
}

TEST(TimeBudget, EndsOnProcessorTimeSpentOnAnotherThread) {
    const TimeBudget budget(0.05, 60);
    EXPECT_TRUE(budget.left());
    std::atomic<bool> stop{false};
    std::thread spinner([&stop] {
        while (!stop.load(std::memory_order_relaxed)) {
        }
    });
    const auto start = Clock::now();
    while (budget.left() && Clock::now() - start < kGiveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true);
    spinner.join();
    EXPECT_FALSE(budget.left()) << "the processor clock never ran out";
    EXPECT_GE(budget.processor_seconds_spent(), 0.05);
}

TEST(TimeBudget, EndsOnTheWallClockWithProcessorTimeLeft) {
    const TimeBudget budget(60, 0.05);
    EXPECT_TRUE(budget.left());
    const auto start = Clock::now();
    while (budget.left() && Clock::now() - start < kGiveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(budget.left()) << "the wall clock never ran out";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

#if !defined(_WIN32)
TEST(TimeBudget, CountsTheProcessorTimeOfChildrenWaitedFor) {
    const TimeBudget budget(60, 60);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        spin_for_processor_seconds(0.05);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_GE(budget.processor_seconds_spent(), 0.04);
}
#endif

}  // namespace
}  // namespace marrowfinch::vesk

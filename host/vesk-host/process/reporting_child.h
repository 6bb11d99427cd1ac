// A child process that reports in the line protocol of child_report.h, and
// the one loop that watches it: it feeds the child's report, holds the
// child to its time limit, stops it when that runs out and says what it
// came to. The case scheduler watches each case's child this way, and the
// sequence runner each of its fresh runs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/case_result.h"
#include "process/child_report.h"

namespace marrowfinch::vesk {

// What differs between a forked copy of this process (POSIX) and a second
// vesk-host started for a case (Windows): how it is read, seen to end and
// stopped.
class ReportingProcess {
public:
    struct End {
        bool clean = false;  // exited with 0 or 1, as a child that gave its verdict does
        std::string how;     // otherwise: "crashed with signal 11 (SIGSEGV)", ...
    };

    // Returns after a few milliseconds, sooner if one of `children` writes.
    static void wait_a_little(const std::vector<ReportingProcess*>& children);

    ReportingProcess() = default;
    ReportingProcess(const ReportingProcess&) = delete;
    ReportingProcess& operator=(const ReportingProcess&) = delete;
    ReportingProcess(ReportingProcess&&) = delete;
    ReportingProcess& operator=(ReportingProcess&&) = delete;
    virtual ~ReportingProcess() = default;

    // Hands `report` everything the child has written since the last call.
    virtual void read(ChildReport& report) = 0;
    // Empty while the child runs.
    virtual std::optional<End> ended() = 0;
    // Ends the child now and waits for it; says how ("killed").
    virtual std::string stop() = 0;
};

// One child under its time limit, from its start to its result.
class TimedChild {
public:
    // `steps` hears each step the child announces, as it arrives.
    TimedChild(std::unique_ptr<ReportingProcess> process, double time_limit_seconds,
               StepSink steps = {});

    // Reads what the child has said so far. Once it has ended, or has run
    // out of time and been stopped, what it came to, with the time it took;
    // nothing while it runs. Not called again after that.
    std::optional<CaseResult> poll();
    // Waits for the child's result.
    CaseResult result();

    [[nodiscard]] ReportingProcess* process() const { return process_.get(); }
    // The last step the child announced, empty before the first.
    [[nodiscard]] const std::string& last_step() const { return report_.last_step(); }

private:
    using Clock = std::chrono::steady_clock;

    std::unique_ptr<ReportingProcess> process_;
    double time_limit_seconds_;
    ChildReport report_;
    Clock::time_point start_;
    Clock::time_point deadline_;
};

}  // namespace marrowfinch::vesk

// One conformance case running in a child process of its own: the part of
// isolation that differs between POSIX (a forked copy of this process) and
// Windows (a second vesk-host started with --run-case). Scheduling, time
// limits and verdicts are the same on both and live in case_scheduler.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runners/case_runner.h"

namespace marrowfinch::vesk {

class CaseChild {
public:
    // Starts a child that runs `conformance_case` and reports over a pipe;
    // null, with `error` saying why, when it cannot be started.
    static std::unique_ptr<CaseChild> start(const ConformanceCase& conformance_case,
                                            const IsolationOptions& options, std::string& error);
    // Returns after a few milliseconds, sooner if one of `children` writes.
    static void wait_a_little(const std::vector<CaseChild*>& children);

    CaseChild() = default;
    CaseChild(const CaseChild&) = delete;
    CaseChild& operator=(const CaseChild&) = delete;
    virtual ~CaseChild() = default;

    // Hands `report` everything the child has written since the last call.
    virtual void read(ChildReport& report) = 0;

    struct End {
        bool clean = false;  // exited with 0 or 1, as a child that gave its verdict does
        std::string how;     // otherwise: "crashed with signal 11 (SIGSEGV)", ...
    };
    // Empty while the child runs.
    virtual std::optional<End> ended() = 0;
    // Ends the child now and waits for it; says how ("killed").
    virtual std::string stop() = 0;
};

}  // namespace marrowfinch::vesk

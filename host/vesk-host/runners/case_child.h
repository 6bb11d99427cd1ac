// One conformance case running in a child process of its own: the part of
// isolation that differs between POSIX (a forked copy of this process) and
// Windows (a second vesk-host started with --run-case). Scheduling, time
// limits and verdicts are the same on both: case_scheduler.cpp and
// process/reporting_child.h.
#pragma once

#include <memory>
#include <string>

#include "process/reporting_child.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {

// Starts a child that runs `conformance_case` and reports over a pipe;
// null, with `error` saying why, when it cannot be started.
std::unique_ptr<ReportingProcess> start_case_child(const ConformanceCase& conformance_case,
                                                   const IsolationOptions& options,
                                                   std::string& error);

}  // namespace marrowfinch::vesk

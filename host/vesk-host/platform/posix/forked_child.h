// POSIX: a forked copy of this process as a child that reports, for the
// loop of reporting_child.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/posix/child_process.h"
#include "process/reporting_child.h"

namespace marrowfinch::vesk {

// Forks a child that runs `body` (see ChildProcess::start); null, with
// `error` saying why, when none could be started.
std::unique_ptr<ReportingProcess> start_forked_child(const std::function<int(int report_fd)>& body,
                                                     ChildProcess::Kind kind, std::string& error);

}  // namespace marrowfinch::vesk

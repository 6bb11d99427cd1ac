// Runs conformance cases: each in a child process of its own with a time
// limit, so that a crash or a hang of the plugin under test is a finding
// about one case and the run goes on; or all in this process, for a debugger.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cases/conformance_cases.h"
#include "harness/case_result.h"
#include "harness/case_settings.h"
#include "process/child_report.h"

namespace marrowfinch::vesk {

// Runs one case here: a case that reads the file reads it; any other loads
// the library afresh. `steps` hears of each
// call into the plugin before it is made.
CaseResult run_case_here(const ConformanceCase& conformance_case, const std::string& library,
                         const CaseSettings& settings, const StepSink& steps);

struct IsolationOptions {
    std::string library;
    double timeout_seconds = 10;
    std::size_t jobs = 0;         // cases at once; 0 for all
    std::string self_executable;  // Windows: what to start for each case
    CaseSettings settings;
    // For the checker's own tests: one start of the named case fails for
    // each time its name is here, as when the system refuses a process;
    // taken off as used.
    std::vector<std::string>* planted_start_failures = nullptr;
};

using ResultSink = std::function<void(std::size_t index, const CaseResult& result)>;

// Results arrive in the order of `cases`, each as soon as it and all before
// it are done. A case the checker could not run (its process not started,
// a pipe not made: status error) is run once more before its result counts.
void run_cases_isolated(const std::vector<const ConformanceCase*>& cases,
                        const IsolationOptions& options, const ResultSink& report);

// Windows: the child side. Runs the case and writes its steps and verdict
// to the inherited pipe `result_handle`; never returns.
[[noreturn]] void run_case_child(const ConformanceCase& conformance_case,
                                 const std::string& library, const CaseSettings& settings,
                                 unsigned long long result_handle);

}  // namespace marrowfinch::vesk

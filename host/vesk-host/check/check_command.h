// `vesk-host check`: runs the conformance cases against a library and
// reports case by case.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "harness/case_settings.h"

namespace marrowfinch::vesk {

struct CheckOptions {
    std::string library;
    std::size_t jobs = 0;
    std::string filter;                  // a regular expression searched in case names
    std::vector<std::string> only_tags;  // run only cases with one of these tags
    std::vector<std::string> skip_tags;  // leave out cases with any of these tags
    std::size_t repeat = 1;
    // --report FORMAT[=FILE] as given: reports/report_formats.h reads them.
    std::vector<std::string> reports;
    bool in_process = false;
    bool list = false;
    // Passing with selected cases not run (a DLL checked where it cannot
    // load, a case this system cannot run) is what the author asks for.
    bool allow_not_run = false;
    std::string self_executable;
    CaseSettings settings;  // seed 0: one from the clock
    // Windows child side: the case to run and the pipe for its verdict.
    std::string run_case;
    unsigned long long result_handle = 0;
    // For the checker's own tests (see IsolationOptions).
    std::vector<std::string> planted_start_failures;
    // Cases to report as unavailable here, whatever this build can run.
    std::vector<std::string> planted_unavailable;
};

// Exit statuses, as --help and docs/checker.md document them.
inline constexpr int kCheckAllPassed = 0;
inline constexpr int kCheckCaseFailed = 1;
inline constexpr int kCheckCouldNotRun = 2;
inline constexpr int kCheckCasesNotRun = 3;

int check_command(const CheckOptions& options);

}  // namespace marrowfinch::vesk

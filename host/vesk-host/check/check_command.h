// `vesk-host check`: runs the conformance cases against a library and
// reports case by case.
#pragma once

#include <cstddef>
#include <string>

namespace marrowfinch::vesk {

struct CheckOptions {
    std::string library;
    double timeout_seconds = 10;
    std::size_t jobs = 0;
    std::string filter;  // a regular expression searched in case names
    bool in_process = false;
    bool list = false;
    bool json = false;
    std::string self_executable;
    // Windows child side: the case to run and the pipe for its verdict.
    std::string run_case;
    unsigned long long result_handle = 0;
};

// 0 when every selected case passes, 1 when any fails, 2 on bad usage.
int check_command(const CheckOptions& options);

}  // namespace marrowfinch::vesk

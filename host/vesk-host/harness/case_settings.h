// Settings that shape what some cases do, chosen on the command line and
// handed on to every child process that runs a case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marrowfinch::vesk {

struct CaseSettings {
    unsigned threads = 4;    // threads.*: threads sending at once
    std::uint64_t seed = 0;  // sequences.random: 0 picks one from the clock
    unsigned sequences = 0;  // sequences.random: how many to try; 0: by processor time
};

// The settings as command-line options, for a child vesk-host.
std::vector<std::string> case_settings_arguments(const CaseSettings& settings);

}  // namespace marrowfinch::vesk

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
    // How long each case may take (--timeout). A case with a time budget
    // fits the budget inside it.
    double time_limit_seconds = 10;
    // Transcripts to hold the plugin to (--expect), each a case of its own.
    std::vector<std::string> transcripts;
};

// The least --timeout accepted: for any case, and when a case with a time
// budget of its own (a tag of kTagRandom or kTagBeyondAbi) is selected.
inline constexpr double kLeastTimeLimitSeconds = 1;
inline constexpr double kLeastTimeLimitWithBudgetSeconds = 2;

// A case's share of its time limit: `fraction` of it, at most `cap_seconds`
// (what the default limit of 10 s gives).
double time_limit_share(const CaseSettings& settings, double fraction, double cap_seconds);

// "2 s", "0.5 s": a time as the user wrote it.
std::string seconds_text(double seconds);

// The settings as command-line options, for a child vesk-host.
std::vector<std::string> case_settings_arguments(const CaseSettings& settings);

}  // namespace marrowfinch::vesk

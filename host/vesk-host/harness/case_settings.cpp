/*
 * Derives from a case's settings the time shares, the option list for a child process and the text
 * of a time.
 */
#include "harness/case_settings.h"

#include <algorithm>
#include <sstream>

namespace marrowfinch::vesk {

double time_limit_share(const CaseSettings& settings, double fraction, double cap_seconds) {
    // With a fraction of 0.2 and a cap of 2, a limit of 5 s gives 1 s, while 60 s gives 2 s, not
    // 12.
    return std::min(cap_seconds, settings.time_limit_seconds * fraction);
}

std::vector<std::string> case_settings_arguments(const CaseSettings& settings) {
    std::vector<std::string> arguments = {"--threads", std::to_string(settings.threads),
                                          "--seed",    std::to_string(settings.seed),
                                          "--timeout", std::to_string(settings.time_limit_seconds)};
    // Zero means no fixed number was chosen, so the option is left out.
    if (settings.sequences != 0) {
        arguments.insert(arguments.end(), {"--sequences", std::to_string(settings.sequences)});
    }
    for (const std::string& transcript : settings.transcripts) {
        arguments.insert(arguments.end(), {"--expect", transcript});
    }
    return arguments;
}

std::string seconds_text(double seconds) {
    std::ostringstream text;
    text << seconds << " s";
    return text.str();
}

}  // namespace marrowfinch::vesk

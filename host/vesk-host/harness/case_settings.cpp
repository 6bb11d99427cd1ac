/*
 * Turns the settings into a flat list of option names, each followed by its value.
 */
#include "harness/case_settings.h"

namespace marrowfinch::vesk {

std::vector<std::string> case_settings_arguments(const CaseSettings& settings) {
    std::vector<std::string> arguments = {"--threads", std::to_string(settings.threads), "--seed",
                                          std::to_string(settings.seed)};
    // Zero, by processor time, is expressed by leaving the option out.
    if (settings.sequences != 0) {
        arguments.insert(arguments.end(), {"--sequences", std::to_string(settings.sequences)});
    }
    return arguments;
}

}  // namespace marrowfinch::vesk

// The threads of this process as the system counts them: what a plugin
// leaves running after PluginOnUnload shows as a count above the one before
// PluginOnLoad.
#pragma once

#include <cstddef>
#include <optional>

namespace marrowfinch::vesk {

// Empty where the system does not say.
std::optional<std::size_t> threads_of_this_process();

}  // namespace marrowfinch::vesk

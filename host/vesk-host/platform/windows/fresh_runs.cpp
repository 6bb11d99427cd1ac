// Windows: no process to copy, so the sequences share the loaded library
// and each starts after PluginOnUnload, which resets all the state the ABI
// knows of.
#if defined(_WIN32)

#include "sequences/sequence_runner.h"

namespace marrowfinch::vesk {

CaseResult FreshRuns::run(const std::vector<AbiCall>& calls, const CallLabel& label) {
    ++runs_;
    steps_("PluginOnUnload(), before " + label(1));
    api_.on_unload();
    return run_sequence_here(api_, calls, [&](std::string_view step) { announce(step, label); });
}

}  // namespace marrowfinch::vesk

#endif

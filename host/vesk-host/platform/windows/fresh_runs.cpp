// Windows: no process to copy, so the sequences share the loaded library
// and each starts after PluginOnUnload, which resets all the state the ABI
// knows of.

#include "harness/guarded_memory.h"
#include "sequences/sequence_runner.h"

namespace marrowfinch::vesk {

CaseResult FreshRuns::run(const std::vector<AbiCall>& calls, const CallLabel& label) {
    ++runs_;
    steps_("PluginOnUnload(), before " + label(1));
    api_.on_unload();
    return run_sequence_here(api_, calls, [&](std::string_view step) { announce(step, label); });
}

void FreshRuns::prepare_crash_note(const std::string& again) {
    note_for_a_crash(
        "not shrunk: on Windows the sequences run in the case's own process, which the crash "
        "ended; the same sequences run again with " +
        again);
}

}  // namespace marrowfinch::vesk

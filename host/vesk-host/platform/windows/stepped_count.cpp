// Windows: the debug API could step a call as ptrace does on Linux, but a
// debugger of its own process's threads is not possible and a second
// process would have to load the plugin again; the thread cases race there.
#include "harness/stepped_count.h"

namespace marrowfinch::vesk {

SteppedCount step_calls_against_others(const host::PluginEntryPoints& /*api*/,
                                       double /*time_limit*/) {
    SteppedCount result;
    result.why_not = "single-stepping is not built for Windows";
    return result;
}

}  // namespace marrowfinch::vesk

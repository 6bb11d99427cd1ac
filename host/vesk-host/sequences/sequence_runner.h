// Runs a call sequence against a plugin and holds every reply to the ABI
// model; each run starts from a plugin in its just-loaded state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "harness/case_context.h"
#include "marrowfinch/host.h"
#include "models/abi_call.h"

namespace marrowfinch::vesk {

struct SequenceVerdict {
    bool failed = false;
    std::size_t failing_call = 0;  // counted from 1
    std::string message;
};

// Here, on a plugin whose state is what the sequence expects to start from.
// `steps` hears "call N, DESCRIPTION" before each call is made.
SequenceVerdict run_sequence_here(const host::PluginEntryPoints& api,
                                  const std::vector<AbiCall>& calls, const StepSink& steps);

// POSIX: each run in a forked copy of this process, which must not have
// called into the plugin itself, so each starts from the just-loaded state
// and a crash or hang is a verdict. Windows, where a process cannot be
// copied: in this process, after a PluginOnUnload, the ABI's own reset.
class FreshRuns {
public:
    explicit FreshRuns(const host::PluginEntryPoints& api) : api_(api) {}
    SequenceVerdict run(const std::vector<AbiCall>& calls);
    [[nodiscard]] std::size_t runs() const { return runs_; }

private:
    host::PluginEntryPoints api_;
    std::size_t runs_ = 0;
};

// The smallest sequence found, by dropping calls and simplifying them,
// that still fails; at most `max_runs` runs.
std::vector<AbiCall> shrink_sequence(std::vector<AbiCall> calls, FreshRuns& runs,
                                     SequenceVerdict& verdict, std::size_t max_runs);

}  // namespace marrowfinch::vesk

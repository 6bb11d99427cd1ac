// Runs a call sequence against a plugin and holds every reply to the ABI
// model; each run starts from a plugin in its just-loaded state.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/case_context.h"
#include "marrowfinch/host.h"
#include "models/abi_call.h"

namespace marrowfinch::vesk {

// Here, on a plugin whose state is what the sequence expects to start from.
// `steps` hears "call N, DESCRIPTION" before each call is made.
CaseResult run_sequence_here(const host::PluginEntryPoints& api, const std::vector<AbiCall>& calls,
                             const StepSink& steps);

// N from the step "call N, DESCRIPTION", or 0.
std::size_t step_call_number(std::string_view step);

// POSIX: each run in a forked copy of this process, which must not have
// called into the plugin itself, so each starts from the just-loaded state
// and a crash or hang is a verdict. Windows, where a process cannot be
// copied: in this process, after a PluginOnUnload, the ABI's own reset.
//
// Each call of a run is announced to `steps` as it is made, under the name
// that `label` gives its number (from 1), so that a run that hangs or
// crashes the case is pinned on its call.
using CallLabel = std::function<std::string(std::size_t call)>;
class FreshRuns {
public:
    // `run_seconds`: how long one run may take before it counts as a hang.
    FreshRuns(const host::PluginEntryPoints& api, StepSink steps, double run_seconds)
        : api_(api), steps_(std::move(steps)), run_seconds_(run_seconds) {}
    CaseResult run(const std::vector<AbiCall>& calls, const CallLabel& label);
    [[nodiscard]] std::size_t runs() const { return runs_; }
    // Where the runs share the case's own process, a crash in one ends the
    // case before it can shrink what failed: the note its report then gets
    // says so, and that `again` (options of check) runs the same sequences.
    static void prepare_crash_note(const std::string& again);

private:
    // "call N, DESCRIPTION" under the label of call N.
    void announce(std::string_view step, const CallLabel& label) const;

    host::PluginEntryPoints api_;
    StepSink steps_;
    double run_seconds_;
    std::size_t runs_ = 0;
};

// The smallest sequence found, by dropping calls and simplifying them,
// that still fails; at most `max_runs` runs, none started after
// `deadline`, each announced under `label`.
std::vector<AbiCall> shrink_sequence(std::vector<AbiCall> calls, FreshRuns& runs,
                                     CaseResult& verdict, std::size_t max_runs,
                                     std::chrono::steady_clock::time_point deadline,
                                     const CallLabel& label);

}  // namespace marrowfinch::vesk

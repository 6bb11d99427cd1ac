// A count that is not one atomic read-modify-write loses an update when
// another call runs between its read and its write. Racing threads find that
// only when they happen to overlap there; stopping one call at each of its
// instructions in turn, and running another call to completion at every stop
// inside the plugin, finds it every time, on one core as on many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "marrowfinch/host.h"

namespace marrowfinch::vesk {

// Shared by both platforms' stepping. A bound on the steps of the two
// stepped calls: their path in the plugin is a few hundred instructions, the
// rest is the callback and the system's libraries.
inline constexpr std::size_t kMaxSingleSteps = 200000;
// How long one call beside a stopped one may take before it is taken to
// wait for the stopped one (a lock it holds); stepping then goes on and the
// call is waited for at a later stop.
inline constexpr int kCallBesideMilliseconds = 250;
// The unknown event's name; its payload is one byte.
inline constexpr char kSteppedUnknownName[] = "thread_noise";

struct SteppedCount {
    // False where stepping cannot run (no debugging interface, one refused,
    // a processor this checker cannot step); `why_not` says why.
    bool ran = false;
    std::string why_not;
    // Set when the plugin's process went wrong during the run (it crashed,
    // a call hung); the count is then unknown.
    std::string problem;
    std::size_t stepped_calls = 0;
    std::size_t steps = 0;         // single steps, in the plugin's code and out of it
    std::size_t plugin_stops = 0;  // steps that stopped in the plugin's code
    std::size_t other_calls = 0;   // calls run to completion while a call was stopped
    std::uint64_t calls_made = 0;  // every PluginOnEvent since PluginOnLoad, the "stats" included
    std::string stats_payload;     // the reply to a "stats" sent last
    int stats_replies = 0;
};

// PluginOnLoad, then a "ping" and an unknown event stepped through, then a
// "stats": in a copy of this process on Linux, in this process on Windows.
// This process must have no other threads running.
SteppedCount step_calls_against_others(const host::PluginEntryPoints& api, double time_limit);

}  // namespace marrowfinch::vesk

// `vesk-host run`: loads a plugin, announces the session, sends events and
// prints every reply.
#pragma once

#include <string>
#include <vector>

namespace marrowfinch::vesk {

struct RunOptions {
    std::string library;
    std::vector<std::string> events;  // in the event syntax; none means read standard input
    std::string script;               // a file of events, "-" for standard input
    std::string config;
    bool json = false;
    bool quiet = false;
    bool bare = false;  // no PluginOnLoad first and no PluginOnUnload last
    // A transcript whose calls to make, each reply held to the one it shows
    // (session/transcript.h); "-" for standard input.
    std::string expect;
};

// Returns the process exit status: 0 on success, 1 when some input line was
// bad or the session went otherwise than the expected transcript, 2 when
// the session could not start.
int run_command(const RunOptions& options);

}  // namespace marrowfinch::vesk

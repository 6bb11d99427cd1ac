// Runs one benchmark case a given number of times with callgrind collecting
// only inside the loop, so that total instructions / calls is the cost of one
// call: instruction_count_driver CASE CALLS
#include <valgrind/callgrind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cases.h"
#include "marrowfinch/host.h"
#include "references.h"

namespace {

using namespace marrowfinch::bench;

// Volatile, so the store in sink has to happen and the compiler cannot drop the callback's work as
// unused.
volatile std::size_t observed;

void sink(const char* /*name*/, std::size_t /*name_length*/, const char* payload,
          std::size_t payload_length) {
    // Mixes the length with the first byte, so that both are really read: a 20-byte payload
    // starting with '{' stores 21.
    observed = payload_length + static_cast<std::size_t>(payload[0] == 0 ? 0 : 1);
}

// Read afresh at each use, which keeps the floor and peer cases from inlining sink: they pay for
// an indirect call, as the plugin does.
PluginCallback volatile callback = &sink;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CASE CALLS\n", argv[0]);
        return 2;
    }
    const std::string which = argv[1];
    const long calls = std::atol(argv[2]);
    const char* path = std::getenv("MARROWFINCH_PLUGIN");
    if (path == nullptr) path = MARROWFINCH_PLUGIN_PATH;
    marrowfinch::host::detail::PluginLibrary library;
    marrowfinch::host::OpenResult opened;
    if (!library.open(path, opened)) {
        std::fprintf(stderr, "cannot load the plugin %s: %s\n", path, opened.message.c_str());
        return 1;
    }
    const marrowfinch::host::PluginEntryPoints plugin = library.entry_points();
    // Comes before run, so loading stays out of the collected instructions.
    plugin.on_load(nullptr, 0, &sink);
    const std::string ascii = ascii_payload();
    const std::string mixed = mixed_payload();
    std::atomic<std::uint64_t> atomic_count{0};
    std::uint64_t count = 0;

    // The toggle flips collection instead of setting it, so callgrind has to start with collection
    // off; were it on, the first toggle would stop it and the loop would go uncounted. The loop's
    // own few instructions are counted with each body.
    auto run = [&](auto&& body) {
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        for (long i = 0; i < calls; ++i) body();
        CALLGRIND_TOGGLE_COLLECT;
    };
    // Takes the payload by reference, so no string is copied inside the counted loop.
    auto event = [&](std::string_view name, const std::string& payload) {
        plugin.on_event(name.data(), static_cast<int32_t>(name.size()), payload.data(),
                        static_cast<int32_t>(payload.size()));
    };
    if (which == "ping.plugin") {
        run([&] { event("ping", ascii); });
    } else if (which == "ping.floor") {
        run([&] { floor_ping(callback); });
    } else if (which == "ping.floor_with_atomic_count") {
        run([&] { floor_ping_with_atomic_count(callback, atomic_count); });
    } else if (which == "stats.plugin") {
        run([&] { event("stats", ascii); });
    } else if (which == "stats.floor") {
        // Incremented before the call, so the first reply carries 1.
        run([&] { floor_stats(callback, ++count); });
    } else if (which == "stats.floor_with_atomic_count") {
        run([&] { floor_stats_with_atomic_count(callback, atomic_count); });
    } else if (which == "echo_ascii.plugin") {
        run([&] { event("ui_message", ascii); });
    } else if (which == "echo_ascii.floor") {
        run([&] { floor_echo(callback, ascii.data(), ascii.size()); });
    } else if (which == "echo_mixed.plugin") {
        run([&] { event("ui_message", mixed); });
    } else if (which == "echo_ascii.peer") {
        run([&] { peer_echo(callback, ascii); });
    } else if (which == "echo_mixed.peer") {
        run([&] { peer_echo(callback, mixed); });
    } else {
        // Reached only after the plugin has loaded; status 2 marks a wrong command line, 1 a
        // plugin that did not load.
        std::fprintf(stderr, "unknown case %s\n", which.c_str());
        return 2;
    }
    return 0;
}

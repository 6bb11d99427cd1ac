// Times the entry points of several builds of the plugin against each other
// in one run: the Windows DLLs under Wine (or on Windows), or Linux shared
// objects made by different compilers:
//   library_bench [--rounds N] [--milliseconds N] [--goal CASE=RATIO]...
//                 LABEL=PATH LABEL=PATH...
// The first library is the reference: every ratio is another library's time
// over its time, measured in the same round. Each round times every case on
// every library, in an order that rotates from round to round, so that a
// drift of the machine's speed falls on all of them alike; a case's figure
// is the median over the rounds. Before anything is timed, every library's
// reply to every case is checked equal to the reference's.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "plugin_api.h"

namespace {

// One build under test. Only label and path come from the command line; the entry points stay null
// until load fills them, and their types follow the declarations in plugin_api.h.
struct Library {
    std::string label;
    std::string path;
    decltype(&PluginOnLoad) on_load = nullptr;
    decltype(&PluginOnEvent) on_event = nullptr;
    decltype(&PluginOnUnload) on_unload = nullptr;
};

struct Case {
    std::string name;
    std::string event;
    std::string payload;
};

// Sixteen cases: two without payload, two cut from the ASCII text, and one for each of the twelve
// payload kinds. A case's position here is its index in calls, times and ratios in main, and its
// name is what --goal has to match, such as "echo cjk".
std::vector<Case> cases() {
    std::vector<Case> all = {
        {"ping", "ping", ""},
        {"stats", "stats", ""},
        {"echo 16 bytes", "ui_message", marrowfinch::bench::ascii_payload().substr(0, 16)},
        {"echo 400 bytes", "ui_message", marrowfinch::bench::ascii_payload().substr(0, 400)},
    };
    for (auto& [kind, payload] : marrowfinch::bench::payload_kinds()) {
        all.push_back({std::string("echo ") + kind, "ui_message", payload});
    }
    return all;
}

// The least a host can do with a reply: look at it.
void sink(const char* name, std::size_t name_length, const char* payload,
          std::size_t payload_length) {
    // Emits no instruction, but makes the compiler have all four values in registers and assume
    // memory is read, so the reply counts as used.
    asm volatile("" : : "r"(name), "r"(name_length), "r"(payload), "r"(payload_length) : "memory");
}

// Written by keep and read by reply_of; the timed calls use sink and leave it alone.
std::string last_reply;
void keep(const char* name, std::size_t name_length, const char* payload,
          std::size_t payload_length) {
    // Copies the bytes, so the later comparison does not depend on the library's buffer outliving
    // the callback.
    last_reply.assign(name, name_length);
    last_reply += ' ';
    last_reply.append(payload, payload_length);
}

#if defined(_WIN32)
using Module = HMODULE;
Module open_library(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* find_symbol(Module module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}
#else
using Module = void*;
// RTLD_NOW resolves symbols here, so a missing one fails the load and no lazy binding lands in a
// timed call. RTLD_LOCAL keeps builds that export the same names from offering their symbols to
// one another.
Module open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* find_symbol(Module module, const char* name) { return dlsym(module, name); }
#endif

template <typename Function>
void find(Module module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(find_symbol(module, name));
}

// The module handle is never closed, so the entry points stay valid until the process ends.
bool load(Library& library) {
    const Module module = open_library(library.path);
    if (module == nullptr) {
        std::fprintf(stderr, "library_bench: cannot load %s\n", library.path.c_str());
        return false;
    }
    find(module, "PluginOnLoad", library.on_load);
    find(module, "PluginOnEvent", library.on_event);
    find(module, "PluginOnUnload", library.on_unload);
    if (library.on_load == nullptr || library.on_event == nullptr || library.on_unload == nullptr) {
        std::fprintf(stderr, "library_bench: %s lacks an entry point\n", library.path.c_str());
        return false;
    }
    return true;
}

// Gets one reply through a full load, event and unload with keep as the callback, so each
// comparison begins from a fresh load.
std::string reply_of(const Library& library, const Case& c) {
    library.on_load(nullptr, 0, &keep);
    // Cleared after on_load, so that anything sent while loading is not taken for the reply; a
    // library that sends nothing yields an empty string.
    last_reply.clear();
    library.on_event(c.event.data(), static_cast<int32_t>(c.event.size()), c.payload.data(),
                     static_cast<int32_t>(c.payload.size()));
    library.on_unload();
    return last_reply;
}

// Nanoseconds per call over `calls` calls.
double time_calls(const Library& library, const Case& c, long calls) {
    // Everything is fetched from the structs before the clock starts, leaving only the indirect
    // call and the loop counter in the timed part.
    const char* event = c.event.data();
    const auto event_length = static_cast<int32_t>(c.event.size());
    const char* payload = c.payload.data();
    const auto payload_length = static_cast<int32_t>(c.payload.size());
    const auto on_event = library.on_event;
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) on_event(event, event_length, payload, payload_length);
    const auto stopped = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stopped - started).count() /
           static_cast<double>(calls);
}

// Takes a copy because it sorts: main still needs the rounds in their order to pair them for the
// ratios. {3, 1, 2} gives 2 and {4, 1, 2, 3} gives 2.5. There must be at least one value, which
// main ensures by refusing fewer than one round.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The most each case's ratio may be, by the case's name; "all" for the
// cases not named.
using Goals = std::vector<std::pair<std::string, double>>;
// An exact name wins wherever it stands in the list; "all" is only remembered until the search
// ends. With all=1.05 and ping=1.2, ping gets 1.2 and stats 1.05. The result points into goals, so
// goals must outlive it, and is null where no goal applies.
const double* goal_of(const Goals& goals, const Case& c) {
    const double* fallback = nullptr;
    for (const auto& [name, ratio] : goals) {
        if (name == c.name) return &ratio;
        if (name == "all") fallback = &ratio;
    }
    return fallback;
}

int usage() {
    std::fprintf(stderr,
                 "usage: library_bench [--rounds N] [--milliseconds N] [--goal CASE=RATIO]... "
                 "LABEL=PATH LABEL=PATH...\n(the first library is the reference; CASE is a "
                 "case's name or all)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    double milliseconds = 20;
    std::vector<Library> libraries;
    Goals goals;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // An option given last, without its value, fails this test and those below, and ends in
        // usage().
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (argument == "--milliseconds" && i + 1 < argc) {
            milliseconds = std::atof(argv[++i]);
        } else if (argument == "--goal" && i + 1 < argc) {
            const std::string goal = argv[++i];
            // Split at the first '=', so the case name keeps its spaces: "echo 16 bytes=1.1" sets
            // 1.1 for "echo 16 bytes".
            const auto equals = goal.find('=');
            if (equals == std::string::npos) return usage();
            goals.emplace_back(goal.substr(0, equals), std::atof(goal.c_str() + equals + 1));
        } else if (const auto equals = argument.find('='); equals != std::string::npos) {
            // Only the first '=' separates, so a path may hold more of them: "gcc=/tmp/a=b.so" has
            // the path "/tmp/a=b.so". The entry points keep their null defaults.
            libraries.push_back({argument.substr(0, equals), argument.substr(equals + 1)});
        } else {
            return usage();
        }
    }
    // The ratios need a second library, and median needs at least one round.
    if (libraries.size() < 2 || rounds < 1 || milliseconds <= 0) return usage();
    for (Library& library : libraries) {
        if (!load(library)) return 1;
    }

    const std::vector<Case> all = cases();
    bool same = true;
    for (const Case& c : all) {
        const std::string expected = reply_of(libraries[0], c);
        // Includes the reference itself, so its own reply must also repeat after being loaded
        // again; for stats that means the same count as before.
        for (const Library& library : libraries) {
            if (reply_of(library, c) != expected) {
                std::fprintf(stderr, "library_bench: %s replies otherwise than %s to %s\n",
                             library.label.c_str(), libraries[0].label.c_str(), c.name.c_str());
                // Goes on after a mismatch, so that one run reports them all.
                same = false;
            }
        }
    }
    if (!same) return 1;

    // Calls per measurement: enough for the reference to take the time asked
    // for, the same number for every DLL.
    std::vector<long> calls;
    // Replaces keep with sink. The libraries stay loaded from here through all the rounds, so
    // loading is never timed.
    for (Library& library : libraries) library.on_load(nullptr, 0, &sink);
    for (const Case& c : all) {
        long n = 1000;
        // A millisecond is 1e6 ns, so this grows n until a run lasts a tenth of the time asked
        // for, long enough to estimate from. At 20 ms and 50 ns per call, 1000 and 10000 calls
        // fall short of 2,000,000 ns and 100000 calls pass it.
        while (time_calls(libraries[0], c, n) * static_cast<double>(n) < milliseconds * 1e5)
            n *= 10;
        const double per_call = time_calls(libraries[0], c, n);
        // Scales the estimate to the full time: 20 ms at 50 ns per call gives 400000 calls. Slow
        // cases still get at least 1000.
        calls.push_back(std::max(1000L, static_cast<long>(milliseconds * 1e6 / per_call)));
    }

    // times[case][library][round]
    std::vector<std::vector<std::vector<double>>> times(
        all.size(), std::vector<std::vector<double>>(libraries.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < all.size(); ++c) {
            for (std::size_t k = 0; k < libraries.size(); ++k) {
                // With three libraries, round 0 runs them as 0, 1, 2 and round 1 as 1, 2, 0, so
                // none always goes first.
                const std::size_t d = (k + static_cast<std::size_t>(round)) % libraries.size();
                // Each library gets exactly one entry per case and round, so the position in this
                // vector is the round number; the ratios below rely on that.
                times[c][d].push_back(time_calls(libraries[d], all[c], calls[c]));
            }
        }
    }
    for (Library& library : libraries) library.on_unload();

    std::printf("medians of %d rounds, ns per call; ratios over %s within each round\n\n", rounds,
                libraries[0].label.c_str());
    std::printf("  %-20s %10s", "case", "calls");
    for (const Library& library : libraries) std::printf(" %12s", library.label.c_str());
    for (std::size_t d = 1; d < libraries.size(); ++d) {
        std::printf(" %16s", (libraries[d].label + " / " + libraries[0].label).c_str());
    }
    std::printf("\n");
    // Column 0, the reference against itself, stays zero and is not read.
    std::vector<std::vector<double>> ratios(all.size(), std::vector<double>(libraries.size()));
    for (std::size_t c = 0; c < all.size(); ++c) {
        std::printf("  %-20s %10ld", all[c].name.c_str(), calls[c]);
        for (std::size_t d = 0; d < libraries.size(); ++d)
            std::printf(" %12.2f", median(times[c][d]));
        for (std::size_t d = 1; d < libraries.size(); ++d) {
            std::vector<double> per_round;
            for (int round = 0; round < rounds; ++round) {
                // Divides within the round before taking the median, so a slow round cancels out.
                // With reference times 10, 20, 10 and another library's 11, 22, 12, the ratios are
                // 1.1, 1.1, 1.2 and their median 1.1, while the medians 12 and 10 would give 1.2.
                // The printed ratio may thus differ from the quotient of the printed times.
                per_round.push_back(times[c][d][static_cast<std::size_t>(round)] /
                                    times[c][0][static_cast<std::size_t>(round)]);
            }
            ratios[c][d] = median(per_round);
            std::printf(" %16.3f", ratios[c][d]);
        }
        std::printf("\n");
    }

    if (goals.empty()) return 0;
    std::printf("\n  %-44s %7s  %-12s met\n", "goal", "ratio", "wanted");
    for (std::size_t d = 1; d < libraries.size(); ++d) {
        for (std::size_t c = 0; c < all.size(); ++c) {
            const double* wanted = goal_of(goals, all[c]);
            // No goal by name and no "all": the case is left out of the table.
            if (wanted == nullptr) continue;
            const std::string goal =
                libraries[d].label + " / " + libraries[0].label + ", " + all[c].name;
            // Compares the unrounded ratio: 1.0504 against a goal of 1.05 prints as 1.050 and is
            // still MISSED.
            std::printf("  %-44s %7.3f  at most %-4.2f %s\n", goal.c_str(), ratios[c][d], *wanted,
                        ratios[c][d] <= *wanted ? "met" : "MISSED");
        }
    }
    // The verdicts are in the table only; a missed goal does not change the exit status.
    return 0;
}

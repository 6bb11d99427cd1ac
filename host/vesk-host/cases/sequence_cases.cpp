// Seeded random call sequences held to the ABI model. The first sequence
// that fails is shrunk to a minimal one that still fails and shown as a
// script for `vesk-host run --bare --script`, with the seed and count to
// find it again.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>

#include "cases/conformance_cases.h"
#include "harness/case_settings.h"
#include "run/script_syntax.h"
#include "sequences/random_sequences.h"
#include "sequences/sequence_runner.h"

namespace marrowfinch::vesk {
namespace {

constexpr std::size_t kMaxShrinkRuns = 2000;
// Sequences run in batches, one fresh process each, joined by a
// PluginOnUnload: a fork per sequence costs more than the sequence. A
// failing batch is shrunk as one sequence, so a fault that needs what an
// earlier sequence left behind is still reproduced.
constexpr std::uint64_t kSequencesPerBatch = 25;
// Unless --sequences fixes the count, batches go on until the case has had
// this much processor time, like the thread cases. While those run, this
// one process gets a small share of the machine, so its wall clock limit
// is longer than theirs; it still leaves half the default time limit for
// shrinking.
constexpr double kProcessorSeconds = 2.0;
constexpr auto kWallLimit = std::chrono::milliseconds(5000);

// This process's processor time and that of the runs it has waited for.
double processor_seconds() {
#if defined(_WIN32)
    FILETIME created;
    FILETIME exited;
    FILETIME kernel;
    FILETIME user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user) == 0) return 0;
    const auto seconds = [](const FILETIME& time) {
        return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) |
                                   time.dwLowDateTime) /
               1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        if (getrusage(who, &usage) != 0) continue;
        for (const timeval& time : {usage.ru_utime, usage.ru_stime}) {
            total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
        }
    }
    return total;
#endif
}

AbiCall unload_call() {
    AbiCall call;
    call.entry = AbiCall::Entry::on_unload;
    return call;
}

void random_sequences(CaseContext& c) {
    const CaseSettings& settings = case_settings();
    const bool by_time = settings.sequences == 0;
    const std::string seed = "--seed " + std::to_string(settings.seed);
    const auto start_time = std::chrono::steady_clock::now();
    const double start_processor = processor_seconds();
    const auto more = [&](std::uint64_t next) {
        if (!by_time) return next <= settings.sequences;
        return processor_seconds() - start_processor < kProcessorSeconds &&
               std::chrono::steady_clock::now() - start_time < kWallLimit;
    };
    FreshRuns runs(c.entry_points());
    std::size_t calls_made = 0;
    std::uint64_t first = 1;
    for (; first == 1 || more(first); first += kSequencesPerBatch) {
        std::vector<AbiCall> calls;
        std::vector<std::uint64_t> sequence_of_call;
        const std::uint64_t last =
            by_time ? first + kSequencesPerBatch - 1
                    : std::min<std::uint64_t>(first + kSequencesPerBatch - 1, settings.sequences);
        for (std::uint64_t index = first; index <= last; ++index) {
            if (index != first) {
                calls.push_back(unload_call());
                sequence_of_call.push_back(index);
            }
            for (AbiCall& call : random_sequence(settings.seed, index)) {
                calls.push_back(std::move(call));
                sequence_of_call.push_back(index);
            }
        }
        calls_made += calls.size();
        SequenceVerdict verdict = runs.run(calls);
        if (!verdict.failed) continue;

        const std::uint64_t failing_sequence =
            verdict.failing_call > 0 ? sequence_of_call[verdict.failing_call - 1] : first;
        const std::size_t original = calls.size();
        const std::size_t original_failing_call = verdict.failing_call;
        calls = shrink_sequence(std::move(calls), runs, verdict, kMaxShrinkRuns);
        // The same seed and this count make the same sequences again.
        const std::string again = seed + " --sequences " + std::to_string(last);
        c.add_case_detail("# vesk-host check sequences.random " + again + ": sequences " +
                          std::to_string(first) + " to " + std::to_string(last) + ", shrunk from " +
                          std::to_string(original) + " calls to " + std::to_string(calls.size()));
        c.add_case_detail(
            "# replay: save these lines as FILE, then vesk-host run --bare --script FILE " +
            c.library());
        for (const AbiCall& call : calls) c.add_case_detail(script_line(call));
        c.add_case_detail("# " +
                          (verdict.failed ? verdict.message : std::string("(no longer fails)")));
        c.fail("sequence " + std::to_string(failing_sequence) + " (" + again + ") went wrong" +
               (original_failing_call > 0
                    ? " at call " + std::to_string(original_failing_call) + " of the " +
                          std::to_string(original) + " in its batch"
                    : std::string()) +
               "; shrunk to " + std::to_string(calls.size()) +
               " calls, shown below: " + verdict.message);
    }
    const std::uint64_t ran = by_time ? first - 1 : settings.sequences;
    const auto tenths =
        static_cast<std::uint64_t>(std::lround((processor_seconds() - start_processor) * 10));
    c.set_case_note(std::to_string(ran) + " sequences, " + std::to_string(calls_made) +
                    " calls in " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                    " s of processor time, " + seed);
}

}  // namespace

void add_sequence_cases(std::vector<ConformanceCase>& cases) {
    cases.push_back(
        {"sequences.random",
         "seeded random sequences of all five entry points, calls from inside the "
         "callback included, held to a model of the ABI; a failure is shrunk to a script",
         random_sequences,
         {std::string(kTagRandom)}});
}

}  // namespace marrowfinch::vesk

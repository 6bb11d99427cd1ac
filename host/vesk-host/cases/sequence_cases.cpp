// Seeded random call sequences held to the ABI model. The first sequence
// that fails is shrunk to a minimal one that still fails and shown as a
// transcript for `vesk-host run --expect`, the replies the ABI asks for
// included, with the command that finds it again.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "cases/conformance_cases.h"
#include "harness/case_settings.h"
#include "harness/time_budget.h"
#include "platform/command_words.h"
#include "sequences/random_sequences.h"
#include "sequences/sequence_runner.h"
#include "session/transcript.h"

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
// is longer than theirs. Every part fits in the case's time limit, shares
// of it that shrink with a limit shorter than the default: the batches take
// at most 45 % of it, leaving the rest for shrinking; one run that hangs is
// stopped after 25 % (long enough for any batch a plugin runs at a sane
// speed); shrinking starts no run after 85 %.
constexpr double kSequencesProcessorSeconds = 2.0;
constexpr double kSequencesProcessorShare = 0.2;
constexpr double kSequencesWallSeconds = 5.0;
constexpr double kSequencesWallShare = 0.45;
constexpr double kFreshRunSeconds = 5.0;
constexpr double kFreshRunShare = 0.25;
constexpr double kShrinkEndShare = 0.85;

AbiCall unload_call() {
    AbiCall call;
    call.entry = AbiCall::Entry::on_unload;
    return call;
}

void random_sequences(CaseContext& c) {
    const CaseSettings& settings = c.settings();
    const bool by_time = settings.sequences == 0;
    const std::string seed = "--seed " + std::to_string(settings.seed);
    const auto started = std::chrono::steady_clock::now();
    const TimeBudget budget(random_sequences_processor_seconds(settings),
                            time_limit_share(settings, kSequencesWallShare, kSequencesWallSeconds));
    const auto shrink_deadline =
        started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(settings.time_limit_seconds * kShrinkEndShare));
    const auto more = [&](std::uint64_t next) {
        return by_time ? budget.left() : next <= settings.sequences;
    };
    FreshRuns::prepare_crash_note(
        seed + (by_time ? std::string(" --sequences N, N the last of the batch named below")
                        : " --sequences " + std::to_string(settings.sequences)));
    FreshRuns runs(
        c.entry_points(), [&c](std::string_view step) { c.step(step); },
        time_limit_share(settings, kFreshRunShare, kFreshRunSeconds));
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
        const std::string batch =
            " of the batch of sequences " + std::to_string(first) + " to " + std::to_string(last);
        CaseResult verdict = runs.run(calls, [&](std::size_t call) {
            return call == 0 || call > calls.size()
                       ? "sequences " + std::to_string(first) + " to " + std::to_string(last)
                       : "sequence " + std::to_string(sequence_of_call[call - 1]) + ", call " +
                             std::to_string(call) + batch;
        });
        if (verdict.passed()) continue;
        // The checker could not make the run: nothing is known of the plugin.
        if (verdict.status == CaseStatus::error) throw std::runtime_error(verdict.message);

        const std::uint64_t failing_sequence =
            verdict.failing_call > 0 ? sequence_of_call[verdict.failing_call - 1] : first;
        const std::size_t original = calls.size();
        const std::size_t original_failing_call = verdict.failing_call;
        calls = shrink_sequence(std::move(calls), runs, verdict, kMaxShrinkRuns, shrink_deadline,
                                [&](std::size_t call) {
                                    return "shrinking sequence " +
                                           std::to_string(failing_sequence) + ", call " +
                                           std::to_string(call);
                                });
        // The same seed and this count make the same sequences again.
        const std::string again = seed + " --sequences " + std::to_string(last);
        const std::string library = platform::command_word(c.library());
        std::string command = "# vesk-host check --filter sequences.random ";
        command += again;
        command += " ";
        command += library;
        c.add_case_detail(std::move(command));
        c.add_case_detail("#   makes sequences 1 to " + std::to_string(last) +
                          " again; this batch, sequences " + std::to_string(first) + " to " +
                          std::to_string(last) + ", shrunk from " + std::to_string(original) +
                          " calls to " + std::to_string(calls.size()));
        c.add_case_detail("# replay: save these lines as FILE, then vesk-host run --expect FILE " +
                          library);
        c.add_case_detail("# the replies below are the ones the ABI asks for");
        for (const std::string& line : model_transcript(calls)) c.add_case_detail(line);
        c.add_case_detail("# the plugin: " +
                          (!verdict.passed() ? verdict.message : std::string("(no longer fails)")));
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
        static_cast<std::uint64_t>(std::lround(budget.processor_seconds_spent() * 10));
    c.set_case_note(std::to_string(ran) + " sequences, " + std::to_string(calls_made) +
                    " calls in " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                    " s of processor time, " + seed);
}

}  // namespace

double random_sequences_processor_seconds(const CaseSettings& settings) {
    return time_limit_share(settings, kSequencesProcessorShare, kSequencesProcessorSeconds);
}

void add_sequence_cases(std::vector<ConformanceCase>& cases) {
    cases.push_back(
        {"sequences.random",
         "seeded random sequences of all five entry points, calls from inside the "
         "callback included, held to a model of the ABI; a failure is shrunk to a transcript",
         random_sequences,
         {std::string(kTagRandom)}});
}

}  // namespace marrowfinch::vesk

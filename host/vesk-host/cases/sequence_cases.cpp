// Seeded random call sequences held to the ABI model. The first sequence
// that fails is shrunk to a minimal one that still fails and shown as a
// script for `vesk-host run --bare --script`, with the seed to find it
// again.
#include <algorithm>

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

AbiCall unload_call() {
    AbiCall call;
    call.entry = AbiCall::Entry::on_unload;
    return call;
}

void random_sequences(CaseContext& c) {
    const CaseSettings& settings = case_settings();
    FreshRuns runs(c.entry_points());
    std::size_t calls_made = 0;
    for (std::uint64_t first = 1; first <= settings.sequences; first += kSequencesPerBatch) {
        std::vector<AbiCall> calls;
        std::vector<std::uint64_t> sequence_of_call;
        const std::uint64_t last =
            std::min<std::uint64_t>(first + kSequencesPerBatch - 1, settings.sequences);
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
        c.add_case_detail("# vesk-host check sequences.random --seed " +
                          std::to_string(settings.seed) + ": sequences " + std::to_string(first) +
                          " to " + std::to_string(last) + ", shrunk from " +
                          std::to_string(original) + " calls to " + std::to_string(calls.size()));
        c.add_case_detail(
            "# replay: save these lines as FILE, then vesk-host run --bare --script FILE " +
            c.library());
        for (const AbiCall& call : calls) c.add_case_detail(script_line(call));
        c.add_case_detail("# " +
                          (verdict.failed ? verdict.message : std::string("(no longer fails)")));
        c.fail("sequence " + std::to_string(failing_sequence) + " of " +
               std::to_string(settings.sequences) + " (--seed " + std::to_string(settings.seed) +
               ") went wrong" +
               (original_failing_call > 0
                    ? " at call " + std::to_string(original_failing_call) + " of the " +
                          std::to_string(original) + " in its batch"
                    : std::string()) +
               "; shrunk to " + std::to_string(calls.size()) +
               " calls, shown below: " + verdict.message);
    }
    c.set_case_note(std::to_string(settings.sequences) + " sequences, " +
                    std::to_string(calls_made) + " calls, --seed " + std::to_string(settings.seed));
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

/*
 * Plays a list of calls against a plugin and the ABI model in lockstep, and cuts a failing list
 * down to a shorter or simpler one. For each call the model first says which replies must come,
 * then the plugin is called, then the two are compared; the first mismatch ends the run. The step
 * texts announced on the way carry the call's number, which is read back out of them to relabel a
 * step. Shrinking keeps one current list and verdict and replaces both only when a changed list,
 * run afresh, still fails.
 */
#include "sequences/sequence_runner.h"

#include <charconv>
#include <cstring>

#include "console/text_display.h"
#include "harness/case_context.h"
#include "models/abi_model.h"
#include "sequences/random_sequences.h"
#include "session/call_display.h"

namespace marrowfinch::vesk {
namespace {

// Turns each AbiCall into the matching call on the context. What goes wrong is recorded there with
// note() or as a reply, so a run learns of it when it next checks its expected replies.
class SequenceRun final : public CallExecutor {
public:
    explicit SequenceRun(CaseContext& context) : context_(context) {
        // The lambda keeps this object's address, so the object must stay in place for as long as
        // replies can arrive.
        context_.on_reply([this](const Reply& /*reply*/) { reply_arrived(); });
    }

private:
    void make(const AbiCall& call) override {
        CaseContext& c = context_;
        switch (call.entry) {
            case AbiCall::Entry::get_runtime: {
                // The read is bounded to 8 bytes, so a text without a terminator is not followed
                // further; it then has length 8 and cannot equal "vesk". The pointer is compared
                // with the earlier one only if the text is right.
                const char* runtime = c.runtime();
                if (runtime == nullptr ||
                    std::string_view(runtime, strnlen(runtime, 8)) != "vesk") {
                    c.note("PluginGetRuntime did not return \"vesk\"");
                } else if (first_runtime_ != nullptr && runtime != first_runtime_) {
                    c.note("PluginGetRuntime returned another pointer than before");
                }
                // Remembers the first pointer that is not null, even when its text was wrong.
                if (first_runtime_ == nullptr) first_runtime_ = runtime;
                break;
            }
            case AbiCall::Entry::on_load:
                c.load_raw(c.guarded_name(call.config),
                           static_cast<std::int32_t>(call.config.size()),
                           CaseContext::callback(call.callback),
                           in_quotes(call.config.empty() ? "" : "...") + ", " +
                               std::to_string(call.config.size()));
                break;
            case AbiCall::Entry::on_event: {
                // A missing text is passed as a null pointer, and the lengths go through as the
                // call states them: they need not match the size of the text.
                const char* name = call.name ? c.guarded_name(*call.name) : nullptr;
                const char* payload = call.payload ? c.guarded_payload(*call.payload) : nullptr;
                c.send_raw(name, call.name_length, payload, call.payload_length,
                           describe_event_arguments(call));
                break;
            }
            case AbiCall::Entry::on_unload:
                c.unload();
                break;
            case AbiCall::Entry::set_callback:
                c.set_callback(call.callback);
                break;
        }
    }

    CaseContext& context_;
    const char* first_runtime_ = nullptr;
};

}  // namespace

CaseResult run_sequence_here(const host::PluginEntryPoints& api, const std::vector<AbiCall>& calls,
                             const StepSink& steps) {
    CaseResult verdict = CaseResult::ended(CaseStatus::passed, {});
    CaseContext context(api, {});
    // Declared after the context because it holds a reference to it.
    SequenceRun run(context);
    AbiModel model;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Numbers count from 1, so index 0 is announced as "call 1, ...". The step goes out before
        // the call, so that a call that never returns is already named.
        const std::string call = "call " + std::to_string(i + 1) + ", " + describe_call(calls[i]);
        if (steps) steps(call);
        // The model advances once per call and before the plugin does, so its state always matches
        // the calls made so far.
        const std::vector<ExpectedReply> expected = model.apply(calls[i]);
        run.perform(calls[i]);
        try {
            context.expect_replies(expected, call);
        } catch (const CaseFailure& failure) {
            verdict.status = CaseStatus::failed;
            verdict.failing_call = i + 1;
            verdict.message = failure.message;
            return verdict;
        }
    }
    return verdict;
}

// For "call 12, PluginOnUnload()" the digits are read up to the comma, giving 12. A text with
// another start, without digits or with a number too large leaves 0, which no real call has.
std::size_t step_call_number(std::string_view step) {
    constexpr std::string_view kCall = "call ";
    if (step.substr(0, kCall.size()) != kCall) return 0;
    step.remove_prefix(kCall.size());
    std::size_t number = 0;
    std::from_chars(step.data(), step.data() + step.size(), number);
    return number;
}

void FreshRuns::announce(std::string_view step, const CallLabel& label) const {
    if (!steps_) return;
    const std::size_t number = step_call_number(step);
    // The first ", " is the one after the number; later ones belong to the arguments and stay in
    // the description. Without any, the whole step is kept after the label.
    const std::size_t comma = step.find(", ");
    steps_(label(number) + ", " +
           std::string(comma == std::string_view::npos ? step : step.substr(comma + 2)));
}

std::vector<AbiCall> shrink_sequence(std::vector<AbiCall> calls, FreshRuns& runs,
                                     CaseResult& verdict, std::size_t max_runs,
                                     std::chrono::steady_clock::time_point deadline,
                                     const CallLabel& label) {
    // The counter covers the whole life of `runs`, so the limit is absolute: with 40 runs already
    // made and 100 allowed, it is 140.
    const std::size_t limit = runs.runs() + max_runs;
    const auto out_of_runs = [&] {
        return runs.runs() >= limit || std::chrono::steady_clock::now() >= deadline;
    };
    // Any failure counts, not just the one first seen, so the message may change while shrinking.
    // Once the budget is spent this returns false without running, which lets the loops below
    // finish without further changes.
    const auto still_fails = [&](const std::vector<AbiCall>& candidate) {
        if (out_of_runs()) return false;
        CaseResult tried = runs.run(candidate, label);
        // A run the checker could not make shows nothing.
        if (tried.passed() || tried.status == CaseStatus::error) return false;
        verdict = std::move(tried);
        return true;
    };
    // Nothing after the failing call matters.
    if (verdict.failing_call > 0 && verdict.failing_call < calls.size()) {
        // With 10 calls and a failure at call 3, calls 1 to 3 stay.
        calls.resize(verdict.failing_call);
    }
    bool progress = true;
    while (progress && !out_of_runs()) {
        progress = false;
        // Large pieces go first to save runs: 8 calls are tried in pieces of 4, then 2, then 1.
        // After a deletion `start` stays, since the following calls have moved into its place. A
        // tail shorter than the piece waits for a smaller size.
        for (std::size_t chunk = std::max<std::size_t>(calls.size() / 2, 1); chunk >= 1;
             chunk /= 2) {
            for (std::size_t start = 0; start + chunk <= calls.size() && calls.size() > 1;) {
                std::vector<AbiCall> candidate = calls;
                candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(start),
                                candidate.begin() + static_cast<std::ptrdiff_t>(start + chunk));
                if (still_fails(candidate)) {
                    calls = std::move(candidate);
                    progress = true;
                } else {
                    start += chunk;
                }
            }
            if (chunk == 1) break;
        }
        // Moving a call may let another go, where no single deletion can
        // (a call held for the inside of the callback fires at a
        // different reply). Kept only when a deletion follows.
        for (std::size_t from = 0; !progress && from < calls.size(); ++from) {
            for (std::size_t to = 0; !progress && to < calls.size(); ++to) {
                if (to == from) continue;
                std::vector<AbiCall> moved = calls;
                AbiCall call = moved[from];
                moved.erase(moved.begin() + static_cast<std::ptrdiff_t>(from));
                // `to` indexes the list already one shorter, so the last value appends: moving the
                // first of A B C to 2 gives B C A.
                moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(to), std::move(call));
                for (std::size_t drop = 0; !progress && drop < moved.size(); ++drop) {
                    std::vector<AbiCall> candidate = moved;
                    candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(drop));
                    if (still_fails(candidate)) {
                        calls = std::move(candidate);
                        progress = true;
                    }
                }
            }
        }
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // The candidates are a separate list, so replacing `calls` inside the loop does not
            // disturb it. The first that still fails is the simplest, hence the break; progress
            // then starts another round, as a simpler call may let others be dropped.
            for (const AbiCall& simpler : simpler_calls(calls[i])) {
                std::vector<AbiCall> candidate = calls;
                candidate[i] = simpler;
                if (still_fails(candidate)) {
                    calls = std::move(candidate);
                    progress = true;
                    break;
                }
            }
        }
    }
    // The verdict of the sequence as it now stands.
    verdict = runs.run(calls, label);
    return calls;
}

}  // namespace marrowfinch::vesk

// Several threads at once. The ABI itself lets a host make one call at a
// time; these cases hold a plugin to the stronger promise that its entry
// points may be called from any thread and its count stays exact.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cases/conformance_cases.h"
#include "console/text_display.h"
#include "echo_reference.h"
#include "harness/case_settings.h"
#include "harness/stepped_count.h"
#include "harness/thread_count.h"
#include "harness/time_budget.h"
#include "models/known_replies.h"
#include "process/child_report.h"

namespace marrowfinch::vesk {
namespace {

// Rounds go on until the threads have had some seconds of processor time:
// a count kept without atomic access loses updates only while two threads
// really run at once, and on a busy machine that takes longer. The wall
// clock limit keeps the case well inside its time limit; both shrink with
// a time limit shorter than the default.
constexpr std::size_t kCallsPerThreadPerRound = 1000000;
constexpr double kRoundsProcessorSeconds = 2.0;
constexpr double kRoundsProcessorShare = 0.2;
constexpr double kRoundsWallSeconds = 3.0;
constexpr double kRoundsWallShare = 0.3;
// Where each call was stepped with others beside it, the rounds are for what
// only racing threads show (each thread's "stats" rising, replies whole while
// the callback is swapped): one round of fewer calls.
constexpr std::size_t kCallsPerThreadAfterStepping = 100000;
constexpr double kSteppingWallShare = 0.3;
constexpr double kSteppingWallSeconds = 3.0;

// Holds quotes, a tab and one character that takes two bytes, so its length has to be counted in
// bytes, as size() does, and not in characters.
constexpr std::string_view kEchoPayload = "from a thread: \"quoted\", caf\xC3\xA9\t!";

enum class Kind { ping, stats, echo, unknown };

// Mostly calls that return at once, so that the threads spend their time
// inside the plugin's count rather than in the checker's bookkeeping.
Kind kind_of_call(std::size_t index) {
    // Out of ten consecutive indexes one is stats (0), one echo (5), two ping (3 and 7) and six
    // unknown. Senders add their thread index to the call number, so at call 0 thread 0 sends
    // stats while thread 1, at index 1, sends an unknown event.
    switch (index % 10) {
        case 0:
            return Kind::stats;
        case 5:
            return Kind::echo;
        case 3:
        case 7:
            return Kind::ping;
        default:
            return Kind::unknown;
    }
}

// What one thread saw during its current call. Replies arrive on the
// calling thread, so each thread keeps its own.
struct CallLog {
    int replies = 0;
    Reply reply;  // the first
};

// The callback gets no argument that tells which call it answers, so it finds its log through this
// pointer. It is set only around calls into the plugin; while it is null, a reply on that thread
// counts as stray.
thread_local CallLog* this_thread_log = nullptr;
std::atomic<std::uint64_t> replies_on_strange_threads{0};

// Runs inside the plugin's call, on whichever thread the plugin replies from. The first reply is
// copied because the log is read after the call has returned; later ones are only counted, which
// is enough to report a double reply.
void receive(Receiver receiver, const host::LentReply& reply) {
    CallLog* log = this_thread_log;
    if (log == nullptr) {
        replies_on_strange_threads.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ++log->replies;
    if (log->replies > 1) return;
    log->reply = Reply::copied(receiver, reply);
}

PluginCallback callback_of(Receiver receiver) {
    // One pair serves all threads. The language makes initialisation of a local static safe when
    // several threads get here at once.
    static const ReceiverPair receivers(receive);
    return receivers.callback(receiver);
}

// The first problem any thread finds; the others stop soon after.
class Verdict {
public:
    void fail(std::string problem) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // An empty string means no problem yet, so a later failure never replaces the first one.
        // The text is stored before the flag is raised, and both happen under the lock.
        if (problem_.empty()) problem_ = std::move(problem);
        failed_.store(true, std::memory_order_relaxed);
    }
    [[nodiscard]] bool failed() const { return failed_.load(std::memory_order_relaxed); }
    [[nodiscard]] std::string problem() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return problem_;
    }

private:
    mutable std::mutex mutex_;
    std::string problem_;
    // Senders poll this before each call without taking the mutex. Relaxed order is enough because
    // the flag only tells them to stop; the text itself is read under the lock.
    std::atomic<bool> failed_{false};
};

std::string describe_reply(const CallLog& log) {
    return std::string(log.reply.receiver == Receiver::a ? "A" : "B") + "<-" +
           displayable_excerpt(log.reply.name, 32) + " " +
           displayable_excerpt(log.reply.payload, 64);
}

// Accepts only the exact prefix, at least one digit and the exact suffix; anything else gives
// nullopt, which the callers report as a broken reply.
std::optional<std::uint64_t> stats_count(std::string_view payload) {
    // For a payload shorter than the suffix this unsigned subtraction wraps round. The size test
    // must therefore stay first in the condition below: it ends the evaluation before digits_end
    // is used.
    const std::size_t digits_end = payload.size() - kStatsSuffix.size();
    if (payload.size() < kStatsPrefix.size() + kStatsSuffix.size() + 1 ||
        payload.substr(0, kStatsPrefix.size()) != kStatsPrefix ||
        payload.substr(digits_end) != kStatsSuffix) {
        return std::nullopt;
    }
    const std::string_view digits =
        payload.substr(kStatsPrefix.size(), digits_end - kStatsPrefix.size());
    // "0" is a valid count, "007" is not.
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so for "12a" the end pointer falls
    // short and the payload is refused. A number too large for 64 bits comes back as an error.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// What a count that goes wrong only under threads needs.
constexpr const char* kAtomicHint =
    " (the count loses updates under concurrent calls: it must be updated atomically, as one "
    "read-modify-write)";

struct ThreadPlan {
    const host::PluginEntryPoints* api = nullptr;
    std::size_t thread_index = 0;
    std::size_t calls = 0;
    bool replies_may_be_dropped = false;  // a null callback may be in place
    const std::atomic<bool>* start = nullptr;
    // The pointers refer to locals of run_rounds, which joins the threads before those go out of
    // scope. The plan itself is copied into each thread.
    Verdict* verdict = nullptr;
};

// Sends its share of events and checks each reply as it comes back.
void send_from_one_thread(const ThreadPlan& plan) {
    CallLog log;
    this_thread_log = &log;
    const std::string echo_expected = reference_echo_payload(kEchoPayload);
    std::uint64_t last_stats = 0;
    const auto problem = [&](std::size_t call, const std::string& what) {
        plan.verdict->fail("thread " + std::to_string(plan.thread_index + 1) + ", call " +
                           std::to_string(call + 1) + ": " + what);
    };
    while (!plan.start->load(std::memory_order_acquire)) std::this_thread::yield();
    for (std::size_t i = 0; i < plan.calls && !plan.verdict->failed(); ++i) {
        const Kind kind = kind_of_call(i + plan.thread_index);
        log.replies = 0;
        std::int32_t result = 0;
        switch (kind) {
            case Kind::ping:
                result = plan.api->on_event("ping", 4, "", 0);
                break;
            case Kind::stats:
                result = plan.api->on_event("stats", 5, nullptr, 0);
                break;
            case Kind::echo:
                result = plan.api->on_event("ui_message", 10, kEchoPayload.data(),
                                            static_cast<std::int32_t>(kEchoPayload.size()));
                break;
            case Kind::unknown:
                result = plan.api->on_event("thread_noise", 12, "x", 1);
                break;
        }
        if (result != 0) problem(i, "PluginOnEvent returned " + std::to_string(result));
        const int wanted = kind == Kind::unknown ? 0 : 1;
        if (log.replies > wanted || (log.replies < wanted && !plan.replies_may_be_dropped)) {
            problem(i, std::to_string(log.replies) + " replies to one call where " +
                           std::to_string(wanted) + " belong");
            break;
        }
        if (log.replies == 0) continue;
        if (log.reply.name_was_null || log.reply.payload_was_null) {
            problem(i, "a reply with a null name or payload pointer");
            break;
        }
        bool whole = false;
        switch (kind) {
            case Kind::ping:
                whole = log.reply.name == kPongName && log.reply.payload_length == 0;
                break;
            case Kind::echo:
                whole = log.reply.name == kEchoName && log.reply.payload == echo_expected;
                break;
            case Kind::stats: {
                const std::optional<std::uint64_t> count = stats_count(log.reply.payload);
                whole = log.reply.name == kStatsName && count.has_value();
                if (whole && *count <= last_stats) {
                    problem(i, "\"stats\" reported " + std::to_string(*count) +
                                   " after this thread had already seen " +
                                   std::to_string(last_stats) + kAtomicHint);
                }
                if (whole) last_stats = *count;
                break;
            }
            case Kind::unknown:
                break;
        }
        if (!whole) {
            problem(i, "a broken reply: " + describe_reply(log));
            break;
        }
    }
    this_thread_log = nullptr;
}

// The count after a round, read with one "stats" from this thread.
std::optional<std::uint64_t> final_count(const host::PluginEntryPoints& api, std::string& got) {
    CallLog log;
    this_thread_log = &log;
    // The swapper may have stopped with null or B in place; without a callback set here the count
    // could not be read.
    api.set_callback(callback_of(Receiver::a));
    api.on_event("stats", 5, nullptr, 0);
    this_thread_log = nullptr;
    got = log.replies == 0 ? std::string("no reply") : describe_reply(log);
    if (log.replies != 1 || log.reply.name != kStatsName) return std::nullopt;
    return stats_count(log.reply.payload);
}

// Events of every kind the threads send, from this thread alone: a count
// that is wrong here is wrong without any concurrency, and said so.
constexpr std::size_t kCallsAlone = 1000;

void count_alone(CaseContext& c) {
    const host::PluginEntryPoints& api = c.entry_points();
    c.step("PluginOnLoad, then " + std::to_string(kCallsAlone) + " events from one thread alone");
    {
        CallLog load_log;
        this_thread_log = &load_log;
        api.on_load("", 0, callback_of(Receiver::a));
        this_thread_log = nullptr;
    }
    Verdict verdict;
    const std::atomic<bool> start{true};
    send_from_one_thread({&api, 0, kCallsAlone, false, &start, &verdict});
    if (verdict.failed()) c.fail("one thread alone: " + verdict.problem());
    std::string got;
    const std::optional<std::uint64_t> count = final_count(api, got);
    if (!count) c.fail(R"(one thread alone: a "stats" after its events got )" + got);
    if (*count != kCallsAlone + 1) {
        c.fail("one thread alone sent " + std::to_string(kCallsAlone) +
               R"( events ("ping", "stats", "ui_message" and an unknown name in turn), then one )"
               R"("stats": expected a count of )" +
               std::to_string(kCallsAlone + 1) + ", got " + std::to_string(*count) +
               " (the count is wrong without any concurrency: every PluginOnEvent call counts, "
               "whatever its name)");
    }
}

// The count with one call stopped at each of its instructions in the
// plugin in turn and another call run to completion at every stop. Whether
// it ran, and what it did, for the case's note.
struct SteppingOutcome {
    bool ran = false;
    std::string note;
};

SteppingOutcome step_with_calls_beside(CaseContext& c) {
    c.step(R"(in a copy of the process: PluginOnLoad, then a "ping" and an unknown event, each )"
           "stopped at every instruction in the plugin while another call runs to completion, "
           R"(then "stats")");
    const SteppedCount stepped = step_calls_against_others(
        c.entry_points(), time_limit_share(c.settings(), kSteppingWallShare, kSteppingWallSeconds));
    if (!stepped.ran) return {false, "not stepped (" + stepped.why_not + "), racing instead"};
    if (!stepped.problem.empty()) c.fail("stepped calls: " + stepped.problem);
    const std::string what = std::to_string(stepped.stepped_calls) + " calls stepped, stopped " +
                             std::to_string(stepped.plugin_stops) + " times in the plugin with " +
                             std::to_string(stepped.other_calls) + " calls run beside them";
    const std::optional<std::uint64_t> count = stats_count(stepped.stats_payload);
    if (stepped.stats_replies != 1 || !count) {
        c.fail(R"(stepped calls: a "stats" after them got )" +
               std::to_string(stepped.stats_replies) + " replies, the first " +
               displayable_excerpt(stepped.stats_payload, 64));
    }
    if (*count != stepped.calls_made) {
        c.fail(R"(a "ping" and an unknown event were each stopped at every instruction of )"
               "theirs in the plugin, another call run to completion at each stop (" +
               what + R"(), then one "stats": expected a count of )" +
               std::to_string(stepped.calls_made) + ", got " + std::to_string(*count) +
               kAtomicHint);
    }
    return {true, what};
}

void run_rounds(CaseContext& c, bool with_swapper) {
    count_alone(c);
    SteppingOutcome stepping;
    if (!with_swapper) stepping = step_with_calls_beside(c);
    const host::PluginEntryPoints& api = c.entry_points();
    const unsigned threads = std::max(c.settings().threads, with_swapper ? 2U : 1U);
    const std::size_t senders = with_swapper ? threads - 1 : threads;
    const TimeBudget budget(
        time_limit_share(c.settings(), kRoundsProcessorShare, kRoundsProcessorSeconds),
        time_limit_share(c.settings(), kRoundsWallShare, kRoundsWallSeconds));
    const std::size_t calls_per_thread =
        stepping.ran ? kCallsPerThreadAfterStepping : kCallsPerThreadPerRound;
    int round = 0;
    for (; round == 0 || (!stepping.ran && budget.left()); ++round) {
        c.step("round " + std::to_string(round + 1) + ": PluginOnLoad, then " +
               std::to_string(senders) + " threads sending at once" +
               (with_swapper ? ", one swapping the callback among A, B and null" : ""));
        {
            CallLog load_log;
            this_thread_log = &load_log;
            api.on_load("", 0, callback_of(Receiver::a));
            this_thread_log = nullptr;
        }
        Verdict verdict;
        std::atomic<bool> start{false};
        std::atomic<bool> senders_done{false};
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (std::size_t t = 0; t < senders; ++t) {
            const ThreadPlan plan{&api, t, calls_per_thread, with_swapper, &start, &verdict};
            pool.emplace_back(send_from_one_thread, plan);
        }
        std::thread swapper;
        if (with_swapper) {
            swapper = std::thread([&] {
                while (!start.load(std::memory_order_acquire)) std::this_thread::yield();
                const PluginCallback cycle[] = {callback_of(Receiver::b), nullptr,
                                                callback_of(Receiver::a)};
                for (std::size_t i = 0; !senders_done.load(std::memory_order_relaxed); ++i) {
                    api.set_callback(cycle[i % 3]);
                }
            });
        }
        start.store(true, std::memory_order_release);
        for (std::thread& thread : pool) thread.join();
        senders_done.store(true, std::memory_order_relaxed);
        if (swapper.joinable()) swapper.join();
        if (verdict.failed())
            c.fail("round " + std::to_string(round + 1) + ": " + verdict.problem());

        const std::uint64_t sent = senders * calls_per_thread;
        std::string got;
        const std::optional<std::uint64_t> count = final_count(api, got);
        if (!count) {
            c.fail("round " + std::to_string(round + 1) +
                   ": a \"stats\" after the threads were done got " + got);
        }
        if (*count != sent + 1) {
            c.fail("round " + std::to_string(round + 1) + ": " + std::to_string(sent) +
                   " events were sent from " + std::to_string(senders) +
                   " threads at once, then one \"stats\": expected a count of " +
                   std::to_string(sent + 1) + ", got " + std::to_string(*count) + kAtomicHint);
        }
    }
    std::string note = std::to_string(threads) + " threads, " + std::to_string(round) +
                       (round == 1 ? " round of " : " rounds of ") +
                       std::to_string(senders * calls_per_thread) + " events";
    if (!stepping.ran) {
        note += " in a budget of " + seconds_text(budget.processor_limit()) +
                " of processor time or " + seconds_text(budget.wall_limit()) + " of wall clock";
    }
    if (!stepping.note.empty()) note = stepping.note + "; " + note;
    c.set_case_note(note);
    if (const std::uint64_t stray = replies_on_strange_threads.load(); stray != 0) {
        c.fail(std::to_string(stray) + " replies arrived on a thread that made no call");
    }
}

// A thread the plugin leaves running after PluginOnUnload runs the library's
// code after the host has unloaded it. A thread that was told to stop is
// given a moment to end.
constexpr auto kThreadsEndWithin = std::chrono::milliseconds(200);

void no_thread_left_after_unload(CaseContext& c) {
    const std::optional<std::size_t> before = threads_of_this_process();
    if (!before) {
        c.set_case_note("not checked: the system does not list this process's threads");
        return;
    }
    std::string started_in;
    const auto note_started = [&](const char* call) {
        if (started_in.empty() && threads_of_this_process().value_or(0) > *before)
            started_in = call;
    };
    c.load(A);
    note_started("PluginOnLoad");
    c.send("ping");
    c.send("ui_message", "hello");
    c.send("stats");
    note_started("PluginOnEvent");
    c.unload();
    const auto deadline = std::chrono::steady_clock::now() + kThreadsEndWithin;
    std::size_t after = threads_of_this_process().value_or(0);
    while (after > *before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        after = threads_of_this_process().value_or(0);
    }
    if (after <= *before) return;
    const std::size_t left = after - *before;
    c.fail(std::to_string(left) + (left == 1 ? " thread" : " threads") +
           " of the plugin still running " + std::to_string(kThreadsEndWithin.count()) +
           " ms after PluginOnUnload" +
           (started_in.empty() ? std::string() : " (started in " + started_in + ")") +
           ": each thread the plugin starts must be stopped and joined before PluginOnUnload "
           "returns, or it runs code of the library after the host has unloaded it");
}

}  // namespace

void add_thread_cases(std::vector<ConformanceCase>& cases) {
    const std::vector<std::string> tags = {std::string(kTagBeyondAbi)};
    cases.emplace_back(
        "threads.exact_count",
        "threads send ping, stats, ui_message and unknown events at once: the count "
        "is exact, each thread's stats rise, every reply is whole",
        [](CaseContext& c) { run_rounds(c, false); }, tags);
    cases.emplace_back(
        "threads.callback_swaps",
        "one thread swaps the callback among A, B and null while others send: "
        "replies are whole, never twice, and the count is exact",
        [](CaseContext& c) { run_rounds(c, true); }, tags);
    cases.emplace_back("threads.none_left_after_unload",
                       "PluginOnLoad, events and PluginOnUnload leave no thread of the plugin "
                       "running",
                       no_thread_left_after_unload);
}

}  // namespace marrowfinch::vesk

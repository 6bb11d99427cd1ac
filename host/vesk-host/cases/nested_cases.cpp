// Calls made from inside the callback: an inner call counts and replies on
// its own, with its own reply text, and the state it sees is complete.
#include <cstring>

#include "cases/conformance_cases.h"
#include "models/known_replies.h"

namespace marrowfinch::vesk {
namespace {

// A second load, so that a plugin which sends "ready" before it has stored
// the new callback or zeroed the count shows it.
void stats_inside_ready(CaseContext& c) {
    c.load(A);
    c.send("ping");
    c.send("ping");
    c.take_replies();
    // The handler is set before the second load, so it runs while PluginOnLoad is still in
    // progress. Testing for receiver B limits it to the new greeting.
    c.on_reply([&c](const Reply& reply) {
        if (reply.name == kReadyName && reply.receiver == B) c.send("stats");
    });
    c.load(B);
    // A plugin that zeroed the count only after sending "ready" would report 3 here, and one that
    // stored the callback afterwards would send the inner reply to A.
    c.expect_replies({ready_reply(B), stats_reply(1, B)},
                     R"(two events, then PluginOnLoad(B) whose "ready" callback sends "stats")");
}

void stats_inside_pong(CaseContext& c) {
    c.load(A);
    for (int i = 0; i < 5; ++i) c.send("mystery");
    c.take_replies();
    c.on_reply([&c](const Reply& reply) {
        // Testing the name keeps the nesting to one level: the "stats" reply also reaches this
        // handler, but triggers nothing further.
        if (reply.name == kPongName) c.send("stats");
    });
    c.send("ping");
    // Five events, then the "ping" as the sixth, which must be counted before its reply goes out,
    // so the inner "stats" is the seventh.
    c.expect_replies({pong_reply(), stats_reply(7)},
                     R"(count at 5, "ping" whose "pong" callback sends "stats")");
}

// The outer reply text must stay as it was until its callback returns, also
// when the callback makes the plugin build another reply meanwhile.
void outer_reply_survives_inner_call(CaseContext& c) {
    c.load(A);
    c.take_replies();
    int depth = 0;
    c.on_reply([&c, &depth](const Reply& reply) {
        // Replies to the inner calls come back to this same handler. Without the guard each inner
        // echo would send another "ui_message", and the nesting would not end.
        if (depth > 0) return;
        ++depth;
        if (reply.name == kEchoName) {
            c.send("ui_message", "inner text, longer than the outer one");
        } else if (reply.name == kStatsName) {
            for (int i = 0; i < 9; ++i) c.send("mystery");
            c.send("stats");
        }
        --depth;
        // Once the inner calls are done, the memory the plugin passed is compared with the text
        // recorded on arrival. It must happen before this handler returns, because the outer text
        // only has to last that long. A null address is skipped, as memcmp needs a valid pointer.
        if (reply.payload_address != nullptr &&
            std::memcmp(reply.payload_address, reply.payload.data(), reply.payload.size()) != 0) {
            c.note(R"(the ")" + reply.name +
                   R"(" reply text changed while its callback sent another event; each call )"
                   "needs a reply text of its own");
        }
    });
    c.send("ui_message", "outer");
    c.expect_replies({echo_reply("outer"), echo_reply("inner text, longer than the outer one")},
                     R"("ui_message" whose callback sends another "ui_message")");
    // The two echoes were events 1 and 2, so the outer "stats" reports 3. Nine more events bring
    // the count to 12 and the inner "stats" reports 13. The two texts differ in their first digit,
    // so a buffer shared between the calls would be noticed.
    c.send("stats");
    c.expect_replies({stats_reply(3), stats_reply(13)},
                     R"("stats" whose callback sends 9 events and "stats")");
}

void swap_and_unload_inside_callback(CaseContext& c) {
    c.load(A);
    c.on_reply([&c](const Reply& reply) {
        if (reply.name == kPongName) c.set_callback(B);
        if (reply.name == kStatsName) c.unload();
    });
    c.send("ping");
    c.send("stats");
    c.send("stats");
    // "pong" still goes to A, since the swap happens while A is receiving it. The first "stats"
    // then reaches B with 2, and its callback unloads the plugin, so the second "stats" has no
    // callback left to answer.
    c.expect_replies({ready_reply(A), pong_reply(A), stats_reply(2, B)},
                     R"("ping" whose callback swaps to B, "stats" whose callback unloads, )"
                     R"("stats")");
}

void load_inside_callback(CaseContext& c) {
    c.load(A);
    c.send("ping");
    c.on_reply([&c](const Reply& reply) {
        if (reply.name == kPongName && reply.receiver == A) c.load(B);
    });
    c.send("ping");
    c.on_reply({});
    c.send("stats");
    // The load inside the callback must have the last word. The outer "ping" was counted before
    // its reply, so a plugin that updated its count or callback after the callback returned would
    // not give 1 to B here.
    c.expect_replies(
        {ready_reply(A), pong_reply(A), pong_reply(A), ready_reply(B), stats_reply(1, B)},
        R"("ping" whose callback calls PluginOnLoad(B), then "stats")");
}

}  // namespace

void add_nested_cases(std::vector<ConformanceCase>& cases) {
    const ConformanceCase table[] = {
        {"nested.stats_inside_ready",
         R"("stats" sent while "ready" is being received goes to the new callback and reports 1)",
         stats_inside_ready},
        {"nested.stats_inside_pong",
         R"(with the count at 5, "stats" sent from the "pong" callback reports 7)",
         stats_inside_pong},
        {"nested.outer_reply_stays_intact",
         "an inner call's reply leaves the outer reply text, still in its callback, unchanged",
         outer_reply_survives_inner_call},
        {"nested.swap_and_unload_inside_callback",
         "PluginSetCallback and PluginOnUnload called from the callback take effect for later "
         "replies",
         swap_and_unload_inside_callback},
        {"nested.load_inside_callback",
         "PluginOnLoad called from the callback greets its callback and zeroes the count",
         load_inside_callback},
    };
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

}  // namespace marrowfinch::vesk

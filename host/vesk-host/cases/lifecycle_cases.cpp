// Load, "ready", the runtime identifier, the count and its resets, callback
// swaps and null callbacks, unload.
#include <cstring>

#include "cases/conformance_cases.h"
#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

// The pointer is taken before the load, while loaded and after the unload. The text is read at the
// first and last of these; the middle pointer is only compared, which is enough because equal
// pointers name the same text.
void runtime_identifier(CaseContext& c) {
    const auto read = [&](const char* runtime, std::string_view when) {
        // The null test must end the case here, since strnlen below would read through the
        // pointer.
        if (runtime == nullptr) c.fail("PluginGetRuntime returned null " + std::string(when));
        // Bounded: a text without its NUL must not send the checker astray.
        const std::string_view text(runtime, strnlen(runtime, 16));
        // The bound of 16 leaves room to notice extra characters: "vesk" with its NUL stops at 4
        // and matches, while a text that goes on after "vesk" gives a longer view and fails.
        if (text != "vesk") {
            c.fail(R"(PluginGetRuntime returned ")" + displayable(text) + R"(" )" +
                   std::string(when) + R"(, expected the NUL-terminated text "vesk")");
        }
    };
    const char* before = c.runtime();
    read(before, "before PluginOnLoad");
    c.load(A);
    c.expect_replies({ready_reply()}, "PluginOnLoad");
    const char* loaded = c.runtime();
    c.send("ping");
    // The "ready" was already consumed above, so exactly one "pong" is expected. A reply sent by
    // PluginGetRuntime itself would show up here as an extra one.
    c.expect_replies({pong_reply()}, R"(PluginGetRuntime and "ping")");
    c.unload();
    const char* after = c.runtime();
    read(after, "after PluginOnUnload");
    if (loaded != before || after != before) {
        c.fail(
            "PluginGetRuntime returned different pointers before load, while loaded and after "
            "unload; expected the same static text every time");
    }
}

void load_sends_ready(CaseContext& c) {
    c.load(A);
    c.expect_replies({ready_reply()}, "PluginOnLoad with callback A");
}

// Null is paired with a positive length as well as zero, and the unreadable address only with
// lengths that forbid reading. There is no unload between the rows, so each load comes on top of
// the one before and must still greet exactly once.
void ready_whatever_the_configuration(CaseContext& c) {
    const ArgumentText configs[] = {
        {nullptr, 0, "null, 0"},
        {c.guarded_payload(""), 0, R"("", 0)"},
        {c.guarded_payload(R"({"a":1})"), 7, R"("{\"a\":1}", 7)"},
        {nullptr, 12, "null, 12"},
        {c.unreadable(), 0, "unreadable address, 0"},
        {c.unreadable(), -1, "unreadable address, -1"},
    };
    for (const ArgumentText& config : configs) {
        c.load_raw(config.bytes, config.length, CaseContext::callback(A), config.description);
        c.expect_replies({ready_reply()},
                         "PluginOnLoad(" + std::string(config.description) + ", callback A)");
    }
}

void load_without_callback(CaseContext& c) {
    c.send("ping");
    c.send("ping");
    c.load_without_callback();
    c.send("ping");
    c.set_callback(A);
    // The callback is set before this check, so a "ready" or "pong" that the plugin had held back
    // and sent on registration would be caught too.
    c.expect_replies({}, R"(PluginOnLoad with a null callback, "ping", PluginSetCallback)");
    // The two events before the load are wiped by it, even though its callback is null. The "ping"
    // after it counts 1 and "stats" counts itself as 2; without the reset the answer would be 4.
    c.send("stats");
    c.expect_replies(
        {stats_reply(2)},
        R"(2 events, PluginOnLoad(null callback), "ping", PluginSetCallback, "stats")");
}

void load_zeroes_the_count(CaseContext& c) {
    c.load(A);
    c.send("ping");
    c.send("ping");
    c.send("mystery");
    c.load(A);
    c.expect_replies({ready_reply(), pong_reply(), pong_reply(), ready_reply()},
                     R"(load, "ping", "ping", "mystery", load)");
    // Three events came before the second load, so a count that was not zeroed would be reported
    // as 4 instead of 1.
    c.send("stats");
    c.expect_replies({stats_reply(1)}, R"(a second PluginOnLoad and "stats")");
}

void load_again_greets_the_new_callback(CaseContext& c) {
    c.load(A);
    c.send("ping");
    c.load(B);
    c.send("stats");
    // Replies are listed in the order received across both callbacks. The greeting goes to B
    // alone, and the 1 shows that the earlier "ping" no longer counts.
    c.expect_replies({ready_reply(A), pong_reply(A), ready_reply(B), stats_reply(1, B)},
                     R"(load A, "ping", load B, "stats")");
}

void count_before_any_load(CaseContext& c) {
    c.send("ping");
    c.send("stats");
    c.send("mystery");
    c.set_callback(A);
    // The "stats" sent before a callback existed must stay unanswered: registering one later does
    // not release old replies.
    c.expect_replies({}, "three events before any load and PluginSetCallback(A)");
    // Three silent events and this one make 4, which also shows that PluginSetCallback does not
    // reset the count.
    c.send("stats");
    c.expect_replies({stats_reply(4)}, R"(three events before any load, then "stats")");
}

void count_unrecognised_names(CaseContext& c) {
    c.load(A);
    c.expect_replies({ready_reply()}, "PluginOnLoad");
    // The names are near misses: "PING" differs only in case, and "stats_reply" begins with
    // "stats", so a prefix match would wrongly answer it. The empty name counts like the rest,
    // which makes 5, and the later "stats" is the sixth.
    c.send("mystery");
    c.send("PING");
    c.send("pong");
    c.send("stats_reply");
    c.send("");
    c.expect_replies({}, "unrecognised and empty event names");
    c.send("stats");
    c.expect_replies({stats_reply(6)}, R"(5 unrecognised events, then "stats")");
}

// Recognised and unrecognised names are mixed while the callback is null. Their replies are
// dropped, not queued, so after A is set again only the first "ready" is there; the four events
// still count, and "stats" reports 5.
void count_without_a_callback(CaseContext& c) {
    c.load(A);
    c.set_null_callback();
    c.send("ping");
    c.send("stats");
    c.send("ui_message", "hi");
    c.send("mystery");
    c.set_callback(A);
    c.expect_replies({ready_reply()}, "PluginSetCallback(null) and four events");
    c.send("stats");
    c.expect_replies({stats_reply(5)}, R"(four events without a callback, then "stats")");
}

void set_callback_sends_no_ready(CaseContext& c) {
    c.set_callback(A);
    c.expect_replies({}, "PluginSetCallback(A) before any load");
    c.load(A);
    // Swapping B, A, B ends on a callback different from the one that was loaded, so a plugin that
    // keeps the first callback, or ignores repeated swaps, sends the "pong" to the wrong receiver.
    c.set_callback(B);
    c.set_callback(A);
    c.set_callback(B);
    c.expect_replies({ready_reply(A)}, "PluginOnLoad(A), then PluginSetCallback B, A, B");
    c.send("ping");
    c.expect_replies({pong_reply(B)}, R"("ping" after PluginSetCallback(B))");
}

void set_callback_keeps_the_count(CaseContext& c) {
    c.load(A);
    c.send("ping");
    c.send("ping");
    c.set_callback(B);
    c.send("stats");
    // The two pings were counted under A, and "stats" adds itself to make 3 under B.
    c.expect_replies({ready_reply(A), pong_reply(A), pong_reply(A), stats_reply(3, B)},
                     R"(load A, "ping", "ping", PluginSetCallback(B), "stats")");
}

void null_callback_silences_every_reply(CaseContext& c) {
    c.load(A);
    // A load with a null callback must replace A, not keep it, so the two events after it get no
    // reply.
    c.load_without_callback();
    c.send("ping");
    c.send("ui_message", "x");
    c.expect_replies({ready_reply()}, "PluginOnLoad(null callback) after a load, and two events");
    // The second way to silence replies: A is set again first, so that PluginSetCallback(null) has
    // a live callback to remove.
    c.set_callback(A);
    c.set_null_callback();
    c.send("stats");
    c.send("ping");
    c.expect_replies({}, "PluginSetCallback(null) and two events");
}

void unload_forgets_callback_and_count(CaseContext& c) {
    // Unloading before any load must do no harm and send nothing. The expectation further down
    // would show any reply it made.
    c.unload();
    c.load(A);
    c.send("ping");
    c.unload();
    c.send("ping");
    c.send("stats");
    c.expect_replies({ready_reply(), pong_reply()}, R"(load, "ping", unload, "ping", "stats")");
    // After the unload, "ping" and "stats" count as 1 and 2 without a reply, so the next "stats"
    // reports 3. Had the unload kept the count of 1 from before, it would report 4.
    c.set_callback(A);
    c.send("stats");
    c.expect_replies({stats_reply(3)}, R"(unload, two events, PluginSetCallback(A), "stats")");
    // This unload starts from a different state, with a callback given by PluginSetCallback and no
    // load since the last unload. It must still zero the count, so the final "stats" reports 1.
    c.unload();
    c.set_callback(A);
    c.send("stats");
    c.expect_replies({stats_reply(1)}, R"(unload, PluginSetCallback(A), "stats")");
}

}  // namespace

void add_lifecycle_cases(std::vector<ConformanceCase>& cases) {
    const ConformanceCase table[] = {
        {"runtime.identifier",
         R"(PluginGetRuntime returns the same static "vesk" before load, while loaded and after )"
         "unload, and sends nothing",
         runtime_identifier},
        {"load.sends_ready", R"(PluginOnLoad sends "ready" once to its callback)",
         load_sends_ready},
        {"load.ready_whatever_the_configuration",
         "any configuration text, null and non-positive lengths included, reads as text and "
         R"("ready" follows)",
         ready_whatever_the_configuration},
        {"load.null_callback_sends_nothing",
         "PluginOnLoad with a null callback sends nothing and still zeroes the count",
         load_without_callback},
        {"load.zeroes_the_count", "a second PluginOnLoad zeroes the count", load_zeroes_the_count},
        {"load.again_greets_the_new_callback",
         R"(a second PluginOnLoad sends "ready" to its new callback only)",
         load_again_greets_the_new_callback},
        {"count.before_any_load", "events before any PluginOnLoad are counted and send nothing",
         count_before_any_load},
        {"count.unrecognised_names",
         "unrecognised and empty event names are counted and answered with nothing",
         count_unrecognised_names},
        {"count.without_a_callback",
         "events are counted while no callback is registered, and their replies are dropped",
         count_without_a_callback},
        {"callback.set_sends_no_ready",
         "PluginSetCallback sends nothing, and later replies go to the new callback",
         set_callback_sends_no_ready},
        {"callback.set_keeps_the_count", "PluginSetCallback leaves the count as it is",
         set_callback_keeps_the_count},
        {"callback.null_silences_every_reply",
         "after a null callback, by PluginOnLoad or PluginSetCallback, nothing is sent",
         null_callback_silences_every_reply},
        {"unload.forgets_callback_and_count",
         "PluginOnUnload sends nothing, drops the callback and zeroes the count, in any state",
         unload_forgets_callback_and_count},
    };
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

}  // namespace marrowfinch::vesk

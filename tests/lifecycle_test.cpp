// The boundary: entry points, the callback, the count and their lifecycle.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/plugin_fixture.h"

namespace marrowfinch::testing {
namespace {

using Lifecycle = PluginTest;

// EXPECT_EQ on two char pointers compares addresses and EXPECT_STREQ compares text, so this pins
// both the content and the pointer itself: a host may keep the pointer across load and unload.
TEST_F(Lifecycle, RuntimeIsTheSameStaticTextInEveryState) {
    const char* before = api_.get_runtime();
    ASSERT_NE(before, nullptr);
    EXPECT_STREQ(before, "vesk");
    load();
    EXPECT_EQ(api_.get_runtime(), before);
    api_.on_unload();
    EXPECT_EQ(api_.get_runtime(), before);
    EXPECT_TRUE(replies().size() == 1);  // only "ready": the runtime query sends nothing
}

TEST_F(Lifecycle, LoadSendsReadyOnceWhateverTheConfiguration) {
    struct Config {
        const char* text;
        int32_t length;
    };
    // The pairs include lengths that do not fit their text: -1 for "x", and 12 for a null pointer.
    // Load has to return 0 and send one ready for these too.
    for (const Config config : {Config{nullptr, 0}, Config{"", 0}, Config{"x", -1},
                                Config{"{\"a\":1}", 7}, Config{nullptr, 12}}) {
        // Without this the ready replies of earlier rounds would pile up and the comparison with a
        // single one would fail from the second round on.
        recorder_.received[0].clear();
        EXPECT_EQ(api_.on_load(config.text, config.length, recorder_.first()), 0);
        EXPECT_EQ(replies(), std::vector<Reply>{ready_reply()});
    }
}

// With no callback set, ping counts 1 and the first stats 2, both silently. The second stats
// counts itself before it replies, hence 3.
TEST_F(Lifecycle, EventsBeforeLoadAreCountedAndSendNothing) {
    send("ping");
    send("stats");
    api_.set_callback(recorder_.first());
    send("stats");
    EXPECT_EQ(replies(), std::vector<Reply>{stats_reply("3")});
}

// The ping before the load would make the final count 3 if on_load left the count alone. Zeroed,
// the later ping is 1 and stats 2.
TEST_F(Lifecycle, LoadWithNullCallbackSendsNothingAndZeroesTheCount) {
    send("ping");
    EXPECT_EQ(api_.on_load(nullptr, 0, nullptr), 0);
    EXPECT_EQ(send("ping"), 0);
    api_.set_callback(recorder_.first());
    send("stats");
    EXPECT_EQ(replies(), std::vector<Reply>{stats_reply("2")});
}

// Loads twice with no unload between. The two pings belong to the first load, so the second
// callback's stats reports 1, for itself, and not 3.
TEST_F(Lifecycle, ReloadZeroesTheCountAndGreetsTheNewCallback) {
    load();
    send("ping");
    send("ping");
    load(recorder_.second());
    send("stats");
    EXPECT_EQ(recorder_.received[0],
              (std::vector<Reply>{ready_reply(), pong_reply(), pong_reply()}));
    EXPECT_EQ(recorder_.received[1], (std::vector<Reply>{ready_reply(), stats_reply("1")}));
}

// Ping and stats are counted as 1 and 2 while nobody listens, so the stats sent after the callback
// returns says 3. Setting a callback neither resets the count nor sends ready.
TEST_F(Lifecycle, NullCallbackSilencesRepliesButEventsStillCount) {
    load();
    api_.set_callback(nullptr);
    send("ping");
    send("stats");
    api_.set_callback(recorder_.first());
    send("stats");
    EXPECT_EQ(replies(), (std::vector<Reply>{ready_reply(), stats_reply("3")}));
}

TEST_F(Lifecycle, SwappedCallbackGetsLaterRepliesButNoReady) {
    load();
    send("ping");
    api_.set_callback(recorder_.second());
    send("stats");
    EXPECT_EQ(recorder_.received[0], (std::vector<Reply>{ready_reply(), pong_reply()}));
    EXPECT_EQ(recorder_.received[1], std::vector<Reply>{stats_reply("2")});
}

// The count has to start again at each unload. After the first, the silent ping is 1 and stats 2,
// where a surviving count would give 3; after the second, stats alone is 1.
TEST_F(Lifecycle, UnloadForgetsTheCallbackAndTheCount) {
    load();
    send("ping");
    api_.on_unload();
    send("ping");
    EXPECT_EQ(replies(), (std::vector<Reply>{ready_reply(), pong_reply()}));
    api_.set_callback(recorder_.first());
    send("stats");
    EXPECT_EQ(replies().back(), stats_reply("2"));

    api_.on_unload();
    api_.set_callback(recorder_.first());
    send("stats");
    EXPECT_EQ(replies().back(), stats_reply("1"));
}

TEST_F(Lifecycle, NamesMatchByExactBytesWithinTheGivenLength) {
    // Each request name with one byte changed at its start, at its end and
    // in between, so that every byte of it is seen to count.
    const char ping_and_more[] = "pingpong";
    struct Case {
        const char* name;
        int32_t length;
        const char* reply;  // the reply's name, or null for none
    };
    // Lengths decide the match, not terminators: "stats_reply" cut to 5 bytes is "stats" and gets
    // a reply, while "stats" with length 6 takes in its terminating zero and matches nothing. Null
    // names and lengths of zero or below are also met with silence.
    const Case cases[] = {
        {"ping", 4, "pong"},
        {ping_and_more, 4, "pong"},
        {ping_and_more, 5, nullptr},
        {"PING", 4, nullptr},
        {"Ping", 4, nullptr},
        {"pinG", 4, nullptr},
        {"ping", 3, nullptr},
        {"ping", -1, nullptr},
        {nullptr, 4, nullptr},
        {"ping", 0, nullptr},
        {"ping\0", 5, nullptr},
        {"", 0, nullptr},
        {"pong", 4, nullptr},
        {"stats_reply", 11, nullptr},
        {"stats_reply", 5, "stats_reply"},
        {"Stats", 5, nullptr},
        {"statS", 5, nullptr},
        {"stat", 4, nullptr},
        {"stats", 6, nullptr},
        {"ui_message", 10, "echo"},
        {"Ui_message", 10, nullptr},
        {"ui_mEssage", 10, nullptr},
        {"ui_messagE", 10, nullptr},
        {"ui_message", 9, nullptr},
        {"ui_message!", 11, nullptr},
    };
    load();
    for (const Case& c : cases) {
        recorder_.received[0].clear();
        // The payload is null with length 0 in each case, so the echo of "ui_message" is also
        // tried with no payload. An unmatched name still returns 0.
        EXPECT_EQ(api_.on_event(c.name, c.length, nullptr, 0), 0);
        std::vector<std::string> names;
        for (const Reply& reply : replies()) names.push_back(reply.name);
        // Comparing whole lists, rather than looking for the expected name, also catches a second
        // reply or one sent where none is due.
        EXPECT_EQ(names, c.reply ? std::vector<std::string>{c.reply} : std::vector<std::string>{})
            << "name \"" << (c.name ? c.name : "(null)") << "\" length " << c.length;
    }
    recorder_.received[0].clear();
    // Each case counted as an event, matched or not, even those with a null name or a negative
    // length. The 25 cases and this stats make 26.
    send("stats");
    EXPECT_EQ(replies(), std::vector<Reply>{stats_reply(std::to_string(std::size(cases) + 1))});
}

// Ready is sent from within on_load, so the nested stats shows that by then the count is already
// zeroed and the new callback already in place: it is answered, and with 1.
TEST_F(Lifecycle, StatsSentFromInsideReadyCountsOne) {
    recorder_.on_reply = [this](const Reply& reply) {
        if (reply.name == "ready") send("stats");
    };
    load();
    EXPECT_EQ(replies(), (std::vector<Reply>{ready_reply(), stats_reply("1")}));
}

// Five unknown events and the ping make 6, so the stats sent from inside pong reports 7. The
// nested call runs while the ping's is still on the stack, so a plain mutex held across the
// callback would deadlock here.
TEST_F(Lifecycle, NestedEventFromInsideACallbackCountsAndRepliesOnItsOwn) {
    load();
    for (int i = 0; i < 5; ++i) send("unknown");
    recorder_.on_reply = [this](const Reply& reply) {
        if (reply.name == "pong") {
            EXPECT_EQ(send("stats"), 0);
        }
    };
    EXPECT_EQ(send("ping"), 0);
    EXPECT_EQ(replies(), (std::vector<Reply>{ready_reply(), pong_reply(), stats_reply("7")}));
}

// Ping is answered through the first callback, which installs the second while it runs. Stats then
// counts 2 and goes to the second, whose unload leaves the third event without a reply.
TEST_F(Lifecycle, CallbackMaySwapOrUnloadFromInsideWithoutAffectingTheCurrentReply) {
    load();
    recorder_.on_reply = [this](const Reply& reply) {
        if (reply.name == "pong") api_.set_callback(recorder_.second());
        if (reply.name == "stats_reply") api_.on_unload();
    };
    send("ping");
    send("stats");  // goes to the second callback, which then unloads
    send("stats");  // no callback any more
    EXPECT_EQ(recorder_.received[0], (std::vector<Reply>{ready_reply(), pong_reply()}));
    EXPECT_EQ(recorder_.received[1], std::vector<Reply>{stats_reply("2")});
}

TEST_F(Lifecycle, ConcurrentEventsAreCountedExactly) {
    constexpr int kThreads = 4;
    constexpr int kEventsPerThread = 100000;
    // A count that loses updates only when two calls overlap in the same few
    // instructions shows in some rounds, not in all, on a busy machine; ten
    // rounds, each starting its threads together, make it show.
    for (int round = 0; round < 10; ++round) {
        // Zeroes the count for the round, and with a null callback the pings below get no replies,
        // so the threads do not touch the shared recorder.
        api_.on_load(nullptr, 0, nullptr);
        std::atomic<int> waiting{kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([this, &waiting] {
                // A start gate: each thread takes one off and spins until the number reaches 0, so
                // none begins sending before all four are running.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                // Odd turns send a known name and even turns an unknown one, as both paths must
                // count alike.
                for (int i = 0; i < kEventsPerThread; ++i) send(i % 2 ? "ping" : "other");
            });
        }
        for (auto& thread : threads) thread.join();
        recorder_.received[0].clear();
        api_.set_callback(recorder_.first());
        // Sent after the joins, so the total is settled: 4 times 100000 events and this one,
        // 400001.
        send("stats");
        ASSERT_EQ(replies(),
                  std::vector<Reply>{stats_reply(std::to_string(kThreads * kEventsPerThread + 1))})
            << "round " << round;
    }
}

// Each thread keeps the counts that its own "stats" replies carry; the
// callback is shared, so it files each reply under the thread it runs on.
thread_local std::vector<std::uint64_t>* stats_seen_by_this_thread = nullptr;

// The callback's signature has no context argument, so the thread-local pointer is how a reply
// finds its list. Pongs, echoes and replies on a thread that has set no list are dropped.
void record_stats(const char* name, std::size_t name_length, const char* payload,
                  std::size_t payload_length) {
    const std::string_view reply_name(name, name_length);
    if (reply_name != "stats_reply" || stats_seen_by_this_thread == nullptr) return;
    const std::string_view text(payload, payload_length);
    const std::string_view prefix = R"({"event_count":)";
    std::uint64_t count = 0;
    // Relies on the payload being the prefix, digits and one closing brace. For {"event_count":12}
    // the length is 18 and the prefix 15, so 18 - 15 - 1 leaves the two digits, read as 1 and then
    // 1 * 10 + 2.
    for (const char digit : text.substr(prefix.size(), text.size() - prefix.size() - 1)) {
        count = count * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    stats_seen_by_this_thread->push_back(count);
}

TEST_F(Lifecycle, ConcurrentStatsRiseStrictlyInEachThreadAndTheTotalIsExact) {
    api_.on_load(nullptr, 0, &record_stats);
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    // Sized before any thread starts and not resized after, so the pointers into it stay valid,
    // and each thread writes to its own element without a lock.
    std::vector<std::vector<std::uint64_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, &seen, t] {
            stats_seen_by_this_thread = &seen[static_cast<std::size_t>(t)];
            for (int i = 0; i < kRounds; ++i) {
                send("stats");
                send("ui_message", "from several threads at once \"\u00e9\"");
                send("ping");
            }
            stats_seen_by_this_thread = nullptr;
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& counts : seen) {
        // One reply per stats sent: none lost, and none delivered on another thread, which would
        // show up in that thread's list.
        ASSERT_EQ(counts.size(), static_cast<std::size_t>(kRounds));
        for (std::size_t i = 1; i < counts.size(); ++i) {
            // Strictly less, since two events given the same number would be a lost update. Gaps
            // are expected: at least the echo and ping of the same round fall between two stats.
            ASSERT_LT(counts[i - 1], counts[i]) << "at reply " << i;
        }
    }
    // Swapped for the recorder because record_stats would drop a reply on this thread, which has
    // no list. Three events a round give 4 * 5000 * 3, and this stats makes it 60001.
    api_.set_callback(recorder_.first());
    send("stats");
    EXPECT_EQ(replies(),
              std::vector<Reply>{stats_reply(std::to_string(kThreads * kRounds * 3 + 1))});
}

}  // namespace
}  // namespace marrowfinch::testing

// The three request events and their replies.
#include <cstring>
#include <string>
#include <vector>

#include "support/plugin_fixture.h"

namespace marrowfinch::testing {
namespace {

using Replies = PluginTest;

TEST_F(Replies, PingAndStatsIgnoreTheirPayloads) {
    const std::string long_payload(100000, 'x');
    load();
    for (const char* name : {"ping", "stats"}) {
        api_.on_event(name, static_cast<int32_t>(std::strlen(name)), nullptr, 0);
        api_.on_event(name, static_cast<int32_t>(std::strlen(name)), nullptr, 25);
        // A null pointer with a positive length and a real pointer with a negative one must both
        // get the normal reply.
        api_.on_event(name, static_cast<int32_t>(std::strlen(name)), "junk", -3);
        send(name, long_payload);
    }
    // Each name is sent four times. The pings are events 1 to 4, so the first stats event,
    // counting itself, reports 5 and the last 8.
    const std::vector<Reply> expected = {
        ready_reply(),    pong_reply(),     pong_reply(),     pong_reply(),     pong_reply(),
        stats_reply("5"), stats_reply("6"), stats_reply("7"), stats_reply("8"),
    };
    EXPECT_EQ(replies(), expected);
    for (const Reply& reply : replies()) EXPECT_FALSE(reply.payload_pointer_was_null);
}

TEST_F(Replies, StatsCountsEveryEventSinceLoadItselfIncluded) {
    load();
    send("ping");
    send("ping");
    send("stats");
    // Loading again restarts the count and adds another ready reply. Unknown names get no reply
    // but are counted, so index 4 is this ready and index 5 is stats with 2: mystery and itself.
    load();
    send("mystery");
    send("stats");
    load();
    // Nine events with an empty name, also unanswered, make the stats event the tenth and bring in
    // a second digit.
    for (int i = 0; i < 9; ++i) send("");
    send("stats");
    EXPECT_EQ(replies()[3], stats_reply("3"));
    EXPECT_EQ(replies()[5], stats_reply("2"));
    EXPECT_EQ(replies()[7], stats_reply("10"));
    EXPECT_EQ(replies()[7].payload.size(), 18u);
    EXPECT_EQ(replies()[3].payload.size(), 17u);
}

TEST_F(Replies, EchoWrapsThePayloadInTheMessageTemplate) {
    load();
    send("ui_message", "Hello");
    api_.on_event("ui_message", 10, nullptr, 0);
    // The length decides, not the pointer: none of this text may show up in the echo.
    api_.on_event("ui_message", 10, "ignored", 0);
    api_.on_event("ui_message", 10, "ignored", -7);
    api_.on_event("ui_message", 10, nullptr, 5);
    const Reply hello{"echo", R"({"message":"echo from Vesk: Hello"})"};
    const Reply empty{"echo", R"({"message":"echo from Vesk: "})"};
    EXPECT_EQ(replies(), (std::vector<Reply>{ready_reply(), hello, empty, empty, empty, empty}));
    // The template alone takes 30 bytes, and Hello adds 5.
    EXPECT_EQ(hello.payload.size(), 35u);
    EXPECT_EQ(empty.payload.size(), 30u);
}

}  // namespace
}  // namespace marrowfinch::testing

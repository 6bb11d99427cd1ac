// "ping" and "stats": their replies, and that they ignore their payloads.
#include <cstdint>
#include <limits>

#include "cases/conformance_cases.h"

namespace marrowfinch::vesk {
namespace {

void ping_replies_pong(CaseContext& c) {
    c.load(A);
    c.send("ping");
    c.expect_replies({ready_reply(), pong_reply()},
                     R"("ping" (pong carries length 0 and a pointer that is not null))");
}

// Each request once per payload form; the count goes up by one each time.
template <typename ExpectedFor>
void ignores_payloads(CaseContext& c, std::string_view request, ExpectedFor expected_for) {
    // expected_for builds the expected reply from the running count, which lets one routine serve
    // both requests: "stats" uses the number and "ping" ignores it. The "ready" is dropped first,
    // so that each check sees one reply.
    c.load(A);
    c.take_replies();
    const std::string name(request);
    const std::string long_payload(100000, 'x');
    // Null comes with a positive length, and the unreadable address only with lengths of zero or
    // less. A request that touched its payload without checking both would fault.
    const ArgumentText payloads[] = {
        {nullptr, 0, "null, 0"},
        {nullptr, 25, "null, 25"},
        {c.unreadable(), 0, "unreadable address, 0"},
        {c.unreadable(), -3, "unreadable address, -3"},
        {c.unreadable(), std::numeric_limits<std::int32_t>::min(),
         "unreadable address, -2147483648"},
        {c.guarded_payload("junk"), 4, R"("junk", 4)"},
    };
    std::uint64_t count = 0;
    for (const ArgumentText& payload : payloads) {
        ++count;
        const std::string shown = R"(")" + name + R"(" with payload )" + payload.description;
        c.send_raw(c.guarded_name(name), static_cast<std::int32_t>(name.size()), payload.bytes,
                   payload.length, R"(")" + name + R"(", )" + payload.description);
        c.expect_replies({expected_for(count)}, shown);
    }
    c.send(name, long_payload);
    // Six raw sends came before, so for "stats" this long payload must report 7. Its size must not
    // affect the reply.
    c.expect_replies({expected_for(count + 1)}, R"(")" + name + R"(" with a 100000-byte payload)");
}

void ping_ignores_payload(CaseContext& c) {
    ignores_payloads(c, "ping", [](std::uint64_t) { return pong_reply(); });
}

void stats_ignores_payload(CaseContext& c) {
    ignores_payloads(c, "stats", [](std::uint64_t count) { return stats_reply(count); });
}

void stats_counts_itself(CaseContext& c) {
    c.load(A);
    c.send("stats");
    // The payload {"event_count":1} is 17 bytes. The 1 shows that "stats" is counted before its
    // own reply is written.
    c.expect_replies({ready_reply(), stats_reply(1)}, R"(load, "stats" (a 17-byte payload))");
    c.send("ping");
    c.send("ping");
    c.send("stats");
    // The first "stats" was event 1 and the pings were 2 and 3, so this one reports 4: being asked
    // for the count does not reset it.
    c.expect_replies({pong_reply(), pong_reply(), stats_reply(4)},
                     R"(load, "stats", "ping", "ping", "stats")");
}

void stats_digits(CaseContext& c) {
    // Going to 10001 crosses each change in the number of digits from 9 to 10 up to 9999 to 10000,
    // and includes values with zeros inside, which a digit writer could drop or reverse.
    constexpr std::uint64_t kLast = 10001;
    c.load(A);
    c.take_replies();
    c.step(R"("stats" 10001 times, each checked)");
    for (std::uint64_t count = 1; count <= kLast; ++count) {
        c.send_quietly("stats");
        // Checking inside the loop consumes the reply each time, so no more than one is ever
        // waiting, and a failure names the exact count at which the digits went wrong.
        c.expect_replies({stats_reply(count)}, R"("stats" number )" + std::to_string(count));
    }
}

}  // namespace

void add_reply_cases(std::vector<ConformanceCase>& cases) {
    const ConformanceCase table[] = {
        {"ping.replies_pong", R"("ping" gets "pong" with an empty payload that is not null)",
         ping_replies_pong},
        {"ping.ignores_payload",
         R"("ping" ignores its payload: null, negative, unreadable or 100000 bytes)",
         ping_ignores_payload},
        {"stats.counts_itself",
         R"("stats" reports the count after its own increment, as {"event_count":N})",
         stats_counts_itself},
        {"stats.digits_1_to_10001",
         R"("stats" writes every count from 1 to 10001 in plain decimal digits)", stats_digits},
        {"stats.ignores_payload",
         R"("stats" ignores its payload: null, negative, unreadable or 100000 bytes)",
         stats_ignores_payload},
    };
    cases.insert(cases.end(), std::begin(table), std::end(table));
}

}  // namespace marrowfinch::vesk

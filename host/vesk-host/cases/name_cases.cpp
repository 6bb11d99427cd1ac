// Event names match by their exact bytes within the given length, and a
// null pointer or a non-positive length is the empty name.
#include <cstdint>
#include <limits>

#include "cases/conformance_cases.h"
#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

// The reply to a request sent with an empty payload; any name other than the first two is taken to
// be "ui_message", whose echo is then empty.
ExpectedReply reply_to(std::string_view request) {
    if (request == "ping") return pong_reply();
    if (request == "stats") return stats_reply(0);  // count filled in by the caller
    return echo_reply("");
}

// Sends eight variants of each of the three request names, of which only the first two should
// match. The running count covers every name sent, matched or not, because that is what "stats"
// reports.
void names_match_exact_bytes(CaseContext& c) {
    c.load(Receiver::a);
    c.take_replies();
    std::uint64_t count = 0;
    for (const std::string request : {"ping", "stats", "ui_message"}) {
        const auto length = static_cast<std::int32_t>(request.size());
        std::string upper = request;
        // The underscore is passed over because the shift to upper case would turn it into a
        // question mark; "ui_message" becomes "UI_MESSAGE".
        for (char& ch : upper) ch = ch == '_' ? '_' : static_cast<char>(ch - 'a' + 'A');
        std::string changed_last = request;
        // Flipping bit 0x20 changes the case of an ASCII letter, so "ping" becomes "pinG": wrong
        // in the last byte only, which a comparison that stops one short would miss.
        changed_last.back() = static_cast<char>(changed_last.back() ^ 0x20);
        struct Variant {
            std::string bytes;
            std::int32_t length;
            bool matches;
        };
        // For "ping", the bytes "pingpong" match at length 4 but not at 5, where the name is
        // "pingp". The row with a zero byte catches a comparison that stops at the terminator, and
        // the one with length - 1 catches a match by prefix.
        const Variant variants[] = {
            // Alone before an unreadable page: a byte read past the length faults.
            {request, length, true},
            {request + "pong", length, true},
            {request + "pong", length + 1, false},
            {request + std::string(1, '\0'), length + 1, false},
            {request, length - 1, false},
            {" " + request, length + 1, false},
            {upper, length, false},
            {changed_last, length, false},
        };
        for (const Variant& v : variants) {
            // Raised before the send, since a "stats" request counts itself: the first matching
            // one is the ninth name and must report 9.
            ++count;
            const char* name = c.guarded_name(v.bytes);
            const std::string shown =
                in_quotes(displayable(v.bytes)) + ", length " + std::to_string(v.length);
            c.send_raw(name, v.length, nullptr, 0, shown + ", null, 0");
            std::vector<ExpectedReply> expected;
            if (v.matches) {
                // A name that does not match leaves the list empty, which demands that no reply
                // comes at all.
                expected.push_back(request == "stats" ? stats_reply(count) : reply_to(request));
            }
            c.expect_replies(expected, "the name " + shown);
        }
    }
    // 3 times 8 names came before, so this one must report 25.
    c.send("stats");
    c.expect_replies({stats_reply(count + 1)}, R"(all the names above, then "stats")");
}

void empty_names(CaseContext& c) {
    c.load(Receiver::a);
    c.take_replies();
    // The "ping" rows hold a real request name, so a plugin that ignores the length would answer
    // them; the unreadable rows fault if even one byte is read.
    const ArgumentText names[] = {
        {nullptr, 0, "null, 0"},
        {nullptr, 4, "null, 4"},
        {c.guarded_name("ping"), 0, R"("ping", 0)"},
        {c.guarded_name("ping"), -1, R"("ping", -1)"},
        {c.unreadable(), 0, "unreadable address, 0"},
        {c.unreadable(), -4, "unreadable address, -4"},
        {c.unreadable(), std::numeric_limits<std::int32_t>::min(),
         "unreadable address, -2147483648"},
    };
    for (const ArgumentText& name : names) {
        c.send_raw(name.bytes, name.length, nullptr, 0,
                   std::string(name.description) + ", null, 0");
        c.expect_replies({}, "the name " + std::string(name.description));
    }
    // Empty names get no reply, so only the count can show that they were received: 7 of them and
    // this request make 8.
    c.send("stats");
    c.expect_replies({stats_reply(std::size(names) + 1)}, R"(7 empty names, then "stats")");
}

}  // namespace

void add_name_cases(std::vector<ConformanceCase>& cases) {
    cases.emplace_back("names.exact_bytes_and_length",
                       "request names match by exact bytes and length, case-sensitive, and no "
                       "byte past the length is read",
                       names_match_exact_bytes);
    cases.emplace_back("names.empty_text",
                       "a null name or a non-positive length is the empty name: counted, never "
                       "read, answered with nothing",
                       empty_names);
}

}  // namespace marrowfinch::vesk

// "ui_message" and its "echo": the template, the 450-byte cap, escaping and
// UTF-8 replacement, each reply also read back with a strict JSON parser.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <random>

#include "cases/conformance_cases.h"
#include "console/text_difference.h"
#include "console/text_display.h"
#include "echo_case_table.h"
#include "echo_reference.h"
#include "models/known_replies.h"

namespace marrowfinch::vesk {
namespace {

// Strict parsing: invalid UTF-8, raw control bytes and bad escapes throw.
// The reply must be the one-member object of the template.
void expect_json_message(CaseContext& c, const Reply& reply, const std::string& decoded,
                         std::string_view label) {
    // Stays null if parsing throws, so the shape check below would not take it for an object.
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(reply.payload);
    } catch (const nlohmann::json::exception& error) {
        c.fail("the echo of " + std::string(label) + " is not valid JSON (" + error.what() +
               "): " + displayable_excerpt(reply.payload));
    }
    // The order of these tests matters: the non-const operator[] throws on a value that is not an
    // object and inserts a null member when the key is absent, so both are ruled out before
    // "message" is looked up.
    if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("message") ||
        !parsed["message"].is_string()) {
        c.fail("the echo of " + std::string(label) +
               R"( is not one object with one string member "message": )" +
               displayable_excerpt(reply.payload));
    }
    const auto message = parsed["message"].get<std::string>();
    const std::string expected = std::string(kEchoMessageStart) + decoded;
    if (message != expected) {
        c.fail("the echo of " + std::string(label) + R"( decodes to a message that )" +
               first_difference(expected, message));
    }
}

// One payload through "ui_message": JSON first, then the exact bytes.
void expect_echo(CaseContext& c, const std::string& payload, const std::string& escaped,
                 const std::string& decoded, std::string_view label) {
    c.send("ui_message", payload);
    c.check_findings();
    // Peeking leaves the replies in place, so expect_replies at the end still has them to judge.
    const std::vector<Reply>& replies = c.peek_replies();
    // The closer checks need exactly one reply with the right name and a consistent length.
    // Anything else skips them and goes straight to expect_replies, which compares what arrived
    // with the one echo expected.
    if (replies.size() == 1 && replies[0].name == kEchoName && !replies[0].payload_was_null &&
        replies[0].payload_length == replies[0].payload.size()) {
        // Length comes before parsing, so that an overlong reply is reported as such and not as
        // whatever JSON error or text difference it also causes.
        if (replies[0].payload.size() > kMaxReplyBytes) {
            c.fail("the echo of " + std::string(label) + " is " +
                   std::to_string(replies[0].payload.size()) + " bytes, more than " +
                   std::to_string(kMaxReplyBytes));
        }
        expect_json_message(c, replies[0], decoded, label);
        const std::string wanted = echo_reply(escaped).payload;
        if (replies[0].payload != wanted) {
            c.fail("the echo of " + std::string(label) + " is valid JSON but not the bytes " +
                   "expected: its payload " + first_difference(wanted, replies[0].payload));
        }
    }
    c.expect_replies({echo_reply(escaped)}, R"("ui_message" with )" + std::string(label));
}

// Turns a label into the last part of a case name: letters are lowered, digits kept, and each run
// of other bytes becomes one underscore, with none at either end. "Two  Quotes (\")" gives
// "two_quotes". Labels that differ only in case or punctuation give the same name, and
// sorted_by_name aborts on that, so labels in the echo table must differ in their letters or
// digits.
std::string slug(std::string_view label) {
    std::string out;
    for (const char ch : label) {
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (keep) {
            out += ch;
        } else if (ch >= 'A' && ch <= 'Z') {
            // Plain ASCII arithmetic, so the result does not depend on the locale; bytes above
            // 0x7f fall through to the underscore branch.
            out += static_cast<char>(ch - 'A' + 'a');
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

void echo_template(CaseContext& c) {
    c.load(A);
    c.take_replies();
    // The template around the text takes 30 bytes: 12 for {"message":", 16 for the fixed start of
    // the message and 2 for the closing "}. Five letters make 35.
    expect_echo(c, "Hello", "Hello", "Hello", R"("Hello" (a 35-byte reply))");
    // Only the bytes within the length are read: the rest of the buffer is
    // there, but must not be echoed.
    const char* buffer = c.guarded_payload("Hello, world");
    // The name's length is 10, all of "ui_message"; the payload's is 5, which ends inside the
    // buffer, right after "Hello".
    c.send_raw(c.guarded_name("ui_message"), 10, buffer, 5,
               R"("ui_message", 10, "Hello, world", 5)");
    c.expect_replies({echo_reply("Hello")}, R"("ui_message" with the first 5 bytes of a buffer)");
}

void echo_empty_payloads(CaseContext& c) {
    c.load(A);
    c.take_replies();
    // The rows cross the pointer with the length: null with a positive length, and addresses that
    // fault when read with lengths of zero or less. The smallest 32-bit value is there because
    // negating it overflows and converting it to an unsigned size gives a huge one. The readable
    // "ignored" rows catch a plugin that uses the bytes in spite of the length.
    const ArgumentText payloads[] = {
        {nullptr, 0, "null, 0"},
        {nullptr, 5, "null, 5"},
        {c.unreadable(), 0, "unreadable address, 0"},
        {c.unreadable(), -7, "unreadable address, -7"},
        {c.unreadable(), std::numeric_limits<std::int32_t>::min(),
         "unreadable address, -2147483648"},
        {c.guarded_payload("ignored"), 0, R"("ignored", 0)"},
        {c.guarded_payload("ignored"), -1, R"("ignored", -1)"},
    };
    for (const ArgumentText& payload : payloads) {
        c.send_raw(c.guarded_name("ui_message"), 10, payload.bytes, payload.length,
                   R"("ui_message", 10, )" + std::string(payload.description));
        c.expect_replies({echo_reply("")}, R"("ui_message" with payload )" +
                                               std::string(payload.description) +
                                               " (a 30-byte reply)");
    }
}

void echo_every_control_byte(CaseContext& c) {
    c.load(A);
    c.take_replies();
    // The payload is built by count and character, so that byte 0 is a real one-byte payload and
    // not an empty string. The decoded text is the payload itself, since a JSON parser must give
    // back the very byte that was escaped.
    for (int byte = 0; byte < 0x20; ++byte) {
        const std::string payload(1, static_cast<char>(byte));
        expect_echo(c, payload, reference_echo_text(payload), payload,
                    "the control byte " + displayable(payload));
    }
}

void echo_printable_ascii(CaseContext& c) {
    std::string printable;
    // Quote and backslash are left out because JSON escapes them; what remains is 93 characters
    // that each take one byte in the reply, so the bytes kept and the bytes sent back can be
    // counted alike.
    for (char ch = ' '; ch < 0x7f; ++ch) {
        if (ch != '"' && ch != '\\') printable += ch;
    }
    while (printable.size() < 500) printable += printable;
    // Doubling goes 93, 186, 372, 744, and the cut to 500 leaves a payload 50 bytes over the cap.
    // The reply is then 450 bytes of text and 30 of template.
    printable.resize(500);
    c.load(A);
    c.take_replies();
    const std::string kept = printable.substr(0, kEchoCapBytes);
    expect_echo(c, printable, kept, kept, "500 printable ASCII bytes (a 480-byte reply)");
}

// Payloads drawn mostly from the bytes that matter, checked against the
// checker's own model of the rules.
void echo_random_payloads(CaseContext& c) {
    // Besides plain letters and bytes that need escaping, these are pieces that combine by chance
    // into both valid and ill-formed UTF-8: c3 a9 and e2 82 ac are whole characters, ed a0 80 is a
    // surrogate, e0 80 starts an overlong form, and f5 and ff can never occur.
    const unsigned char alphabet[] = {'a',  'z',  ' ',  '"',  '\\', 0x00, 0x08, 0x1f, 0x7f,
                                      0x80, 0xbf, 0xc2, 0xc3, 0xa9, 0xe0, 0xa0, 0xe2, 0x82,
                                      0xac, 0xed, 0x9f, 0xf0, 0x90, 0xf4, 0x8f, 0xf5, 0xff};
    // A fixed seed: every run, and every plugin, meets the same payloads.
    std::mt19937 random(20261213);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    // The bounds are inclusive, hence the minus one; sizeof equals the number of elements because
    // each is one byte.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    // Sizes run from the empty payload to 70 bytes past the 450-byte cap, so the cut also lands in
    // the middle of multi-byte sequences.
    std::uniform_int_distribution<std::size_t> size(0, 520);
    c.load(A);
    c.take_replies();
    c.step(R"(2000 "ui_message" events with random payloads)");
    for (int round = 0; round < 2000; ++round) {
        std::string payload(size(random), '\0');
        for (char& byte : payload) byte = static_cast<char>(alphabet[pick(random)]);
        c.send_quietly("ui_message", payload);
        const std::vector<Reply>& replies = c.peek_replies();
        // The model's answer is compared directly, and the full report with its label is only put
        // together on a mismatch.
        if (replies.size() != 1 || replies[0].payload != reference_echo_payload(payload)) {
            c.expect_replies({echo_reply(reference_echo_text(payload))},
                             R"("ui_message" with the random payload ")" +
                                 displayable_excerpt(payload, 64) + R"(")");
        }
        // Independent of the model: if the reference and the plugin agreed on bytes that are not
        // JSON, this would still notice.
        if (!nlohmann::json::accept(replies[0].payload)) {
            c.fail(R"(the echo of the random payload ")" + displayable_excerpt(payload, 64) +
                   R"(" is not valid JSON: )" + displayable_excerpt(replies[0].payload));
        }
        // Emptied every round, or the next one would find two replies and fail the test for
        // exactly one.
        c.take_replies();
    }
}

}  // namespace

void add_echo_cases(std::vector<ConformanceCase>& cases) {
    const ConformanceCase table[] = {
        {"echo.template",
         R"("ui_message" gets "echo" with {"message":"echo from Vesk: TEXT"}, reading only )"
         "the bytes within the length",
         echo_template},
        {"echo.empty_payloads",
         "a null payload or a non-positive length echoes nothing and is never read",
         echo_empty_payloads},
        {"echo.every_control_byte", "each of the 32 control bytes is escaped as JSON requires",
         echo_every_control_byte},
        {"echo.printable_ascii",
         "printable ASCII comes back byte for byte, cut to 450 bytes (a 480-byte reply)",
         echo_printable_ascii},
    };
    cases.insert(cases.end(), std::begin(table), std::end(table));
    // One case for each entry of the table. The lambda copies its entry, because it runs long
    // after this loop variable is gone.
    for (const conformance::EchoCase& echo : conformance::echo_cases()) {
        cases.emplace_back("echo.rules." + slug(echo.label), R"("ui_message" with )" + echo.label,
                           [echo](CaseContext& c) {
                               c.load(A);
                               c.take_replies();
                               expect_echo(c, echo.payload, echo.escaped, echo.decoded, echo.label);
                           });
    }
    // After the targeted cases, so that a fault one of them names is first
    // reported by it, not by a random payload that happens to hold it.
    cases.emplace_back(
        "echo.random_payloads",
        "2000 random payloads, valid and ill-formed UTF-8, echo exactly as the rules say",
        echo_random_payloads);
}

}  // namespace marrowfinch::vesk

// Payloads for the echo rules and what each must come out as: shared by the
// plugin's own tests and the conformance checker, so the table exists once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marrowfinch::conformance {

// One payload and its expected echo in two forms, for checks on the raw reply and on the parsed
// one. The strings carry their length, so a payload may hold zero bytes.
struct EchoCase {
    std::string label;
    std::string payload;
    std::string escaped;  // the echoed text exactly as it sits in the reply
    std::string decoded;  // the same text after a JSON parser has read it
};

inline std::string repeat(char c, std::size_t count) {
    std::string text(count, c);
    return text;
}

// U+FFFD in UTF-8. It takes three bytes, so replacing a lone bad byte makes the text longer: the
// 4-byte payload 80 78 BF BF comes out as 10 bytes.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The limit of 450 counts payload bytes, not bytes of the reply. A unit that would cross it is
// dropped whole, never split, while its escape or replacement may make the output longer than 450.
inline std::vector<EchoCase> echo_cases() {
    // Fillers that leave 1, 2, 3 or 4 bytes before the limit. After 448 letters a 2-byte character
    // ends exactly at 450 and is kept; after 449 it would end at 451 and is dropped.
    const std::string a449 = repeat('a', 449);
    const std::string a448 = repeat('a', 448);
    const std::string a447 = repeat('a', 447);
    const std::string a446 = repeat('a', 446);
    const std::string r(kReplacement);
    // A cut-off but so far valid sequence is one unit and gives one replacement, as E2 82 before
    // "A" does. Where the second byte can never follow the lead, each byte is replaced by itself:
    // E0 80 AF gives three. At the limit, F0 9F 98 after 448 letters would end at 451, so nothing
    // is written for it.
    std::vector<EchoCase> cases = {
        {"plain ASCII", "Hello, world", "Hello, world", "Hello, world"},
        {"member injection", R"(x","admin":true,"y":")", R"(x\",\"admin\":true,\"y\":\")",
         R"(x","admin":true,"y":")"},
        {"backslashes", R"(C:\path\n)", R"(C:\\path\\n)", R"(C:\path\n)"},
        {"named control escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)", "\b\f\n\r\t"},
        {"other controls as lowercase hex", std::string("\0\x01\x1b\x1f", 4),
         R"(\u0000\u0001\u001b\u001f)", std::string("\0\x01\x1b\x1f", 4)},
        {"DEL and slash pass", "\x7f/", "\x7f/", "\x7f/"},
        {"characters of 2, 3 and 4 bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"lone continuation bytes", "\x80x\xBF\xBF", r + "x" + r + r, r + "x" + r + r},
        {"overlong two-byte", "\xC0\xAF\xC1\xBF", r + r + r + r, r + r + r + r},
        {"overlong three-byte", "\xE0\x80\xAF", r + r + r, r + r + r},
        {"overlong four-byte", "\xF0\x80\x80\xAF", r + r + r + r, r + r + r + r},
        {"surrogate", "\xED\xA0\x80|\xED\xBF\xBF", r + r + r + "|" + r + r + r,
         r + r + r + "|" + r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80\xF5\xFF", r + r + r + r + r + r,
         r + r + r + r + r + r},
        {"truncated sequences are one unit each",
         "\xE2\x82"
         "A\xF0\x9F\x98"
         "B\xE2",
         r + "A" + r + "B" + r, r + "A" + r + "B" + r},
        {"truncated four-byte at the end", "\xF0\x9F\x98", r, r},
        {"quote after a lead byte", "\xC3\"", r + "\\\"", r + "\""},

        {"450 letters", repeat('a', 450), repeat('a', 450), repeat('a', 450)},
        {"451 letters are cut to 450", repeat('a', 451), repeat('a', 450), repeat('a', 450)},
        {"1000 letters are cut to 450", repeat('b', 1000), repeat('b', 450), repeat('b', 450)},
        {"450 control bytes", repeat('\x01', 450),
         [] {
             std::string s;
             // The doubled backslash puts the six characters of the escape itself into the string,
             // so 450 control bytes become 2700 bytes of reply text.
             for (int i = 0; i < 450; ++i) s += "\\u0001";
             return s;
         }(),
         repeat('\x01', 450)},
        {"1000 control bytes are cut to 450, the reply buffer nearly full", repeat('\x02', 1000),
         [] {
             std::string s;
             // The same 2700 bytes as above, but from a payload of 1000, so the cut must be made
             // on the input before the escapes are counted.
             for (int i = 0; i < 450; ++i) s += "\\u0002";
             return s;
         }(),
         repeat('\x02', 450)},
        {"escape of the 450th byte is kept whole", a449 + "\"", a449 + "\\\"", a449 + "\""},
        {"2-byte character ending at 450", a448 + "\xC3\xA9", a448 + "\xC3\xA9", a448 + "\xC3\xA9"},
        {"2-byte character across 450", a449 + "\xC3\xA9", a449, a449},
        {"3-byte character ending at 450", a447 + "\xE2\x82\xAC", a447 + "\xE2\x82\xAC",
         a447 + "\xE2\x82\xAC"},
        {"3-byte character across 450", a448 + "\xE2\x82\xAC", a448, a448},
        {"3-byte character starting at 450", repeat('a', 450) + "\xE2\x82\xAC", repeat('a', 450),
         repeat('a', 450)},
        {"4-byte character ending at 450", a446 + "\xF0\x9F\x98\x80", a446 + "\xF0\x9F\x98\x80",
         a446 + "\xF0\x9F\x98\x80"},
        {"4-byte character across 450", a447 + "\xF0\x9F\x98\x80" + "tail", a447, a447},
        {"truncated sequence ending at 450 is replaced", a448 + "\xE2\x82", a448 + r, a448 + r},
        {"ill-formed lead at 450 before ASCII is replaced", a449 + "\xE2" + "b", a449 + r,
         a449 + r},
        {"ill-formed unit that would cross 450 is dropped", a448 + "\xF0\x9F\x98" + "b", a448,
         a448},
    };
    // A long mixed run, so the block-wise path meets every kind of unit at
    // every alignment.
    std::string mixed_payload;
    std::string mixed_escaped;
    // These 16 bytes hold plain letters, characters of 2 and 3 bytes, a quote, a backslash, a
    // named escape and a hex escape. The escaped form below must be changed along with them.
    const char pattern[] = "h\xC3\xA9llo \"w\\\n\x01 \xE2\x82\xAC";
    const char pattern_escaped[] = "h\xC3\xA9llo \\\"w\\\\\\n\\u0001 \xE2\x82\xAC";
    // Since the pattern is 16 bytes long, plain repeats would all start at a multiple of 16. The
    // growing run of x moves them to 0, 17, 35, 54 and 74. The payload is 90 bytes in all, well
    // under 450, so nothing is cut.
    for (int i = 0; i < 5; ++i) {
        mixed_payload += std::string(static_cast<std::size_t>(i), 'x') + pattern;
        mixed_escaped += std::string(static_cast<std::size_t>(i), 'x') + pattern_escaped;
    }
    // The payload is well-formed UTF-8 and below the limit, so a JSON parser must give it back
    // unchanged.
    cases.push_back({"mixed run", mixed_payload, mixed_escaped, mixed_payload});
    return cases;
}

}  // namespace marrowfinch::conformance

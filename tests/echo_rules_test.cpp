// The echo rules: what the "echo" reply makes of any payload.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>

#include "cpu_features.h"
#include "echo_reference.h"
#include "echo_text.h"
#include "support/echo_cases.h"
#include "support/plugin_fixture.h"

namespace marrowfinch::testing {
namespace {

constexpr std::string_view kPrefix = R"({"message":"echo from Vesk: )";

using EchoRules = PluginTest;

// Parses strictly (invalid UTF-8 and bad escapes throw) and insists on the
// one-member object of the template.
std::string decoded_message(const std::string& payload) {
    const nlohmann::json reply = nlohmann::json::parse(payload);
    EXPECT_TRUE(reply.is_object());
    EXPECT_EQ(reply.size(), 1u);
    return reply.at("message").get<std::string>();
}

TEST_F(EchoRules, EachPayloadIsEchoedEscapedAndParsesBack) {
    load();
    for (const EchoCase& c : echo_cases()) {
        SCOPED_TRACE(c.label);
        recorder_.received[0].clear();
        send("ui_message", c.payload);
        ASSERT_EQ(replies().size(), 1u);
        const Reply& reply = replies()[0];
        EXPECT_EQ(reply.name, "echo");
        EXPECT_EQ(reply.payload, std::string(kPrefix) + c.escaped + "\"}");
        EXPECT_LE(reply.payload.size(), 2730u);
        EXPECT_NO_THROW(EXPECT_EQ(decoded_message(reply.payload), "echo from Vesk: " + c.decoded));
    }
}

TEST_F(EchoRules, EveryControlByteIsEscaped) {
    load();
    for (int byte = 0; byte < 0x20; ++byte) {
        recorder_.received[0].clear();
        const std::string payload(1, static_cast<char>(byte));
        send("ui_message", payload);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\u%04x", byte);
        std::string escaped = hex;
        for (const auto& [named, form] :
             {std::pair{'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}}) {
            if (byte == named) escaped = form;
        }
        ASSERT_EQ(replies().size(), 1u);
        EXPECT_EQ(replies()[0].payload, std::string(kPrefix) + escaped + "\"}") << "byte " << byte;
        EXPECT_EQ(decoded_message(replies()[0].payload), "echo from Vesk: " + payload);
    }
}

TEST_F(EchoRules, PrintableAsciiEchoesByteForByteAsTheTemplateSays) {
    std::string printable;
    for (char c = ' '; c < 0x7f; ++c) {
        if (c != '"' && c != '\\') printable += c;
    }
    while (printable.size() < 500) printable += printable;
    load();
    send("ui_message", printable);
    EXPECT_EQ(replies().back().payload, std::string(kPrefix) + printable.substr(0, 450) + "\"}");
    EXPECT_EQ(replies().back().payload.size(), 480u);
}

// Both paths of the echo writer must agree on every case, not only the one
// that the build happens to pick.
using EchoWriter = std::size_t (*)(const unsigned char*, std::size_t, char*) noexcept;

std::string run_writer(EchoWriter writer, const std::string& payload) {
    std::string out(kEchoTextCapacity, '\0');
    const std::size_t length =
        writer(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), out.data());
    out.resize(length);
    return out;
}

std::vector<std::pair<const char*, EchoWriter>> echo_writers() {
    std::vector<std::pair<const char*, EchoWriter>> writers = {
        {"scalar", &write_echo_text_scalar},
        {"word", &write_echo_text_word},
        {"dispatched", &write_echo_text},
    };
#if defined(MARROWFINCH_HAVE_SSE2)
    writers.emplace_back("sse2", &write_echo_text_sse2);
#endif
#if defined(MARROWFINCH_HAVE_WIDE_VECTORS) && defined(MARROWFINCH_HAVE_SSE2)
    // Paths this processor lacks cannot run here; say so rather than pass.
    if (cpu_has_avx2()) {
        writers.emplace_back("avx2", &write_echo_text_avx2);
    } else {
        std::printf("note: no AVX2 here, its echo path is not tested\n");
    }
    if (cpu_has_avx512()) {
        writers.emplace_back("avx512", &write_echo_text_avx512);
    } else {
        std::printf("note: no AVX-512 here, its echo path is not tested\n");
    }
#endif
    return writers;
}

TEST(EchoWriterPaths, EveryPathWritesEveryCase) {
    for (const auto& [path, writer] : echo_writers()) {
        for (const EchoCase& c : echo_cases()) {
            EXPECT_EQ(run_writer(writer, c.payload), c.escaped) << path << ": " << c.label;
        }
    }
}

// The fuzzer's oracle must itself agree with the table before it can judge.
TEST(EchoWriterPaths, ReferenceDecodingMatchesTheTable) {
    for (const EchoCase& c : echo_cases()) {
        const std::string decoded = vesk::reference_echo_decoded(c.payload);
        EXPECT_EQ(decoded, c.decoded) << c.label;
        EXPECT_EQ(vesk::reference_json_escaped(decoded), c.escaped) << c.label;
    }
}

TEST(EchoWriterPaths, PathsAgreeWithTheReferenceOnRandomPayloads) {
    // Bytes drawn mostly from the interesting ones, so that every kind of
    // unit lands at every offset of a 16-byte block and near the cap.
    const unsigned char alphabet[] = {'a',  'z',  ' ',  '"',  '\\', 0x00, 0x1f, 0x7f, 0x80,
                                      0xbf, 0xc2, 0xc3, 0xa9, 0xe0, 0xa0, 0xe2, 0x82, 0xac,
                                      0xed, 0x9f, 0xf0, 0x90, 0xf4, 0x8f, 0xf5, 0xff};
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<std::size_t> size(0, 480);
    const auto writers = echo_writers();
    for (int round = 0; round < 3000; ++round) {
        std::string payload(size(random), '\0');
        for (char& byte : payload) byte = static_cast<char>(alphabet[pick(random)]);
        const std::string decoded = vesk::reference_echo_decoded(payload);
        const std::string expected = vesk::reference_json_escaped(decoded);
        for (const auto& [path, writer] : writers) {
            ASSERT_EQ(run_writer(writer, payload), expected) << path << " round " << round;
        }
        ASSERT_EQ(nlohmann::json::parse("\"" + expected + "\"").get<std::string>(), decoded);
    }
}

TEST(EchoWriterPaths, PathsAgreeWithTheReferenceOnMostlyWellFormedText) {
    // Whole characters of every length and every lead-byte class, with now
    // and then one broken byte, so the block-wise checks of well-formed text
    // meet each character at every offset and across block ends.
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             " ",
                                             "\"",
                                             "\\",
                                             "\n",
                                             std::string(1, '\0'),
                                             "\x1f",
                                             "\xC3\xA9",
                                             "\xDF\xBF",
                                             "\xE2\x82\xAC",
                                             "\xE0\xA0\x80",
                                             "\xED\x9F\xBF",
                                             "\xEF\xBF\xBF",
                                             "\xF0\x9F\x98\x80",
                                             "\xF4\x8F\xBF\xBF"};
    // Broken bytes, and sequences that only look whole: overlong, surrogate,
    // beyond U+10FFFF.
    const std::vector<std::string> broken = {"\x80",
                                             "\xC3",
                                             "\xE2\x82",
                                             "\xF0\x9F\x98",
                                             "\xFF",
                                             "\xC0\xAF",
                                             "\xE0\x80\xAF",
                                             "\xED\xA0\x80",
                                             "\xF0\x80\x80\x80",
                                             "\xF4\x90\x80\x80",
                                             "\xF5\x80\x80\x80"};
    std::mt19937 random(54321);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_broken(0, broken.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> size(0, 520);
    const auto writers = echo_writers();
    for (int round = 0; round < 3000; ++round) {
        const std::size_t target = size(random);
        const int broken_percent = round % 3 == 0 ? 0 : 2;
        std::string payload;
        while (payload.size() < target) {
            payload += percent(random) < broken_percent ? broken[pick_broken(random)]
                                                        : pieces[pick(random)];
        }
        const std::string expected =
            vesk::reference_json_escaped(vesk::reference_echo_decoded(payload));
        for (const auto& [path, writer] : writers) {
            ASSERT_EQ(run_writer(writer, payload), expected) << path << " round " << round;
        }
    }
}

TEST(EchoWriterPaths, PathsAgreeWithTheReferenceFromSparseToDenseEscapes) {
    // Escapes grow the text up to six times; the vector paths lay out a
    // block's text differently depending on how much it grows, and must
    // stay within the buffer when it grows the most.
    const std::string escaped = std::string("\"\\\n\t\x01\x1f") + '\0';
    std::mt19937 random(777);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> pick(0, escaped.size() - 1);
    const auto writers = echo_writers();
    for (const int escaped_percent : {5, 20, 40, 60, 80, 100}) {
        for (int round = 0; round < 50; ++round) {
            std::string payload(450, 'a');
            for (char& byte : payload) {
                if (percent(random) < escaped_percent) byte = escaped[pick(random)];
            }
            const std::string expected =
                vesk::reference_json_escaped(vesk::reference_echo_decoded(payload));
            for (const auto& [path, writer] : writers) {
                ASSERT_EQ(run_writer(writer, payload), expected)
                    << path << ": " << escaped_percent << "% escaped, round " << round;
            }
        }
    }
}

TEST(EchoWriterPaths, EveryBytePairWhereBlocksAndTheCapCutTheText) {
    // The vector paths take the text in blocks of 16 and 64 bytes and judge a
    // character cut by a block's end together with the next block; the cap
    // cuts the text at byte 450. Every pair of bytes goes right before such
    // a cut, followed by continuation bytes that may or may not belong.
    struct Setting {
        std::size_t before;  // filler bytes in front of the pair
        std::string after;
    };
    const Setting settings[] = {
        {62, "\x80\x80yz"},  // the pair ends a 64-byte block
        {63, "\x80z"},       // the pair straddles it
        {448, "\x80q"},      // the pair ends the window
    };
    const auto writers = echo_writers();
    for (const Setting& setting : settings) {
        std::string payload(setting.before, 'x');
        payload += "ab" + setting.after;
        for (unsigned first = 0; first < 256; ++first) {
            for (unsigned second = 0; second < 256; ++second) {
                payload[setting.before] = static_cast<char>(first);
                payload[setting.before + 1] = static_cast<char>(second);
                const std::string expected =
                    vesk::reference_json_escaped(vesk::reference_echo_decoded(payload));
                for (const auto& [path, writer] : writers) {
                    ASSERT_EQ(run_writer(writer, payload), expected)
                        << path << ": bytes " << first << ", " << second << " after "
                        << setting.before;
                }
            }
        }
    }
}

TEST(EchoWriterPaths, EveryByteAtEveryPositionOfAStep) {
    // The paths sort the bytes of an 8-, 16- or 64-byte step all at once and
    // take a different road for clean text, for ASCII with escapes and for
    // text with other bytes: every byte value goes at every position of a
    // step, among clean letters and among quotes.
    const auto writers = echo_writers();
    for (const char filler : {'a', '"'}) {
        for (std::size_t at = 0; at < 64; ++at) {
            std::string payload(96, filler);
            for (unsigned byte = 0; byte < 256; ++byte) {
                payload[at] = static_cast<char>(byte);
                const std::string expected =
                    vesk::reference_json_escaped(vesk::reference_echo_decoded(payload));
                for (const auto& [path, writer] : writers) {
                    ASSERT_EQ(run_writer(writer, payload), expected)
                        << path << ": byte " << byte << " at " << at << " among " << filler;
                }
            }
        }
    }
}

}  // namespace
}  // namespace marrowfinch::testing

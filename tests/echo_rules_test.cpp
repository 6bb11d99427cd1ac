// The echo rules: what the "echo" reply makes of any payload.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "echo/echo_paths.h"
#include "echo_reference.h"
#include "echo_text.h"
#include "harness/guarded_memory.h"
#include "support/echo_cases.h"
#include "support/echo_sweep.h"
#include "support/emulated_avx512_writer.h"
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

// Whether the AVX-512 writer's code runs here with its intrinsics emulated.
bool emulated_avx512_runs() {
#if defined(MARROWFINCH_HAVE_EMULATED_AVX512)
    return emulated_avx512_runs_here();
#else
    return false;
#endif
}
constexpr const char* kEmulatedAvx512 = "avx512_emulated";

// Every path of the echo writer must agree on every case, not only the one
// that the build happens to pick.
std::string run_writer(EchoWriter writer, const std::string& payload) {
    std::string out(kEchoTextCapacity, '\0');
    const std::size_t length =
        writer(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), out.data());
    out.resize(length);
    return out;
}

// Every path of echo_paths() that this processor can run, the dispatched
// writer, and where the build has it the AVX-512 writer with its intrinsics
// emulated, which runs on any x86-64 processor with AVX2.
std::vector<std::pair<const char*, EchoWriter>> echo_writers() {
    std::vector<std::pair<const char*, EchoWriter>> writers = {{"dispatched", &write_echo_text}};
    for (const EchoPath& path : echo_paths()) {
        if (path.available()) {
            writers.emplace_back(path.name, path.write);
        } else if (std::string_view(path.name) == "avx512" && emulated_avx512_runs()) {
            std::printf(
                "note: this processor has no avx512, its echo path's code is tested "
                "with the intrinsics emulated\n");
        } else {
            // Paths this processor lacks cannot run here; say so rather than pass.
            std::printf("note: this processor has no %s, its echo path is not tested\n", path.name);
        }
    }
#if defined(MARROWFINCH_HAVE_EMULATED_AVX512)
    if (emulated_avx512_runs())
        writers.emplace_back(kEmulatedAvx512, &write_echo_text_avx512_emulated);
#endif
    return writers;
}

// Every path writes the same text, so only this tells which one runs.
TEST(EchoWriterPaths, TheChoiceIsTheBestPathThisProcessorHas) {
    for (const EchoPath& path : echo_paths()) {
        if (!path.available()) continue;
        EXPECT_STREQ(chosen_echo_path().name, path.name);
        break;
    }
}

// Where the processor is known, the choice must be that processor's path:
// the leg that runs these tests on emulated processors names it in
// MARROWFINCH_EXPECTED_ECHO_PATH. (A path's test of the processor that asks
// for the wrong feature passes everywhere else on a processor that has
// every feature, and then dies on its first echo on one that lacks it.)
TEST(EchoWriterPaths, TheChoiceIsThePathExpectedOnThisProcessor) {
    const char* const expected = std::getenv("MARROWFINCH_EXPECTED_ECHO_PATH");
    if (expected == nullptr) GTEST_SKIP() << "no path expected here";
    EXPECT_STREQ(chosen_echo_path().name, expected);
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
    // Mixtures that no sweep below enumerates: bytes drawn from the
    // interesting ones, many units of every kind in one payload.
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

// Holds every path to the reference on one payload; `label` names it when
// a path gets it wrong.
void expect_every_path_writes(const std::string& payload,
                              const std::function<std::string()>& label) {
    static const auto writers = echo_writers();
    const std::string expected = vesk::reference_echo_text(payload);
    for (const auto& [path, writer] : writers) {
        const std::string got = run_writer(writer, payload);
        if (got != expected) {
            ADD_FAILURE() << path << ": " << label() << ": expected \"" << shown(expected)
                          << "\", got \"" << shown(got) << "\"";
            return;
        }
    }
}

// Whole characters of every length and every lead-byte class, and broken
// sequences of every kind: lone and cut ones, and those that only look
// whole (overlong, surrogate, beyond U+10FFFF).
std::vector<std::string> units() {
    return {"a",
            "\"",
            "\\",
            "\n",
            std::string(1, '\0'),
            "\x1f",
            "\x7f",
            "\xC3\xA9",
            "\xDF\xBF",
            "\xE2\x82\xAC",
            "\xE0\xA0\x80",
            "\xED\x9F\xBF",
            "\xEF\xBF\xBF",
            "\xF0\x9F\x98\x80",
            "\xF4\x8F\xBF\xBF",
            "\x80",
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
}

TEST(EchoWriterPaths, EveryPairOfUnitsAtEveryOffset) {
    if (kNoSweeps) GTEST_SKIP() << "single-threaded sweeps: left to the other legs";
    // Each ordered pair of units in clean text, starting at every byte of
    // the first two 64-byte blocks and at every byte before the cap.
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < 128; ++at) offsets.push_back(at);
    for (std::size_t at = kEchoCapBytes - 10; at < kEchoCapBytes; ++at) offsets.push_back(at);
    for (const std::string& first : units()) {
        for (const std::string& second : units()) {
            for (const std::size_t at : offsets) {
                std::string payload = clean_text(at + 72);
                payload.replace(at, first.size() + second.size(), first + second);
                expect_every_path_writes(
                    payload, [&] { return shown(first + second) + " at " + std::to_string(at); });
                if (HasFailure()) return;
            }
        }
    }
}

TEST(EchoWriterPaths, EveryPairOfUnitsOverAndOverFromEveryOffset) {
    if (kNoSweeps) GTEST_SKIP() << "single-threaded sweeps: left to the other legs";
    // Text made of nothing but one pair of units over and over, from every
    // byte of a block on, through the cap: every block dirty, characters
    // across every block end, the cap cutting at every phase.
    for (const std::string& first : units()) {
        for (const std::string& second : units()) {
            for (std::size_t at = 0; at < 64; ++at) {
                std::string payload = clean_text(at);
                while (payload.size() < kEchoCapBytes + 8) payload += first + second;
                expect_every_path_writes(payload, [&] {
                    return shown(first + second) + " over and over from " + std::to_string(at);
                });
                if (HasFailure()) return;
            }
        }
    }
}

TEST(EchoWriterPaths, EveryEscapeFromSparseToDense) {
    // Escapes grow the text up to six times; the vector paths lay out a
    // block's text by how much it grows, and must stay within the buffer
    // when it grows the most. Each escape fills the first k bytes, the last
    // k bytes, or every n-th byte at every phase.
    for (const char escape : {'"', '\\', '\n', '\x01', '\0', '\x1f'}) {
        const std::string label = shown(std::string(1, escape));
        for (std::size_t k = 0; k <= kEchoCapBytes; ++k) {
            std::string payload = clean_text(kEchoCapBytes);
            std::fill_n(payload.begin(), k, escape);
            expect_every_path_writes(payload,
                                     [&] { return label + " first " + std::to_string(k); });
            payload = clean_text(kEchoCapBytes);
            std::fill_n(payload.rbegin(), k, escape);
            expect_every_path_writes(payload, [&] { return label + " last " + std::to_string(k); });
        }
        for (std::size_t every = 2; every <= 8; ++every) {
            for (std::size_t phase = 0; phase < every; ++phase) {
                std::string payload = clean_text(kEchoCapBytes);
                for (std::size_t i = phase; i < payload.size(); i += every) payload[i] = escape;
                expect_every_path_writes(payload, [&] {
                    return label + " every " + std::to_string(every) + " from " +
                           std::to_string(phase);
                });
            }
        }
        if (HasFailure()) return;
    }
    // Escapes of both lengths side by side in the same eight bytes (the
    // vector paths lay out two-byte escapes by shuffles and write \u00XX ones
    // one by one), dense and less so, at every length, so that every mix
    // also meets the window's end.
    const std::string kinds = "\r\x01\"\\\n\x1f\t\b";
    for (std::size_t length = 1; length <= kEchoCapBytes; ++length) {
        for (std::size_t every = 1; every <= 3; ++every) {
            std::string payload = clean_text(length);
            for (std::size_t i = 0, k = 0; i < length; i += every, ++k) {
                payload[i] = kinds[k % kinds.size()];
            }
            expect_every_path_writes(payload, [&] {
                return "escapes of both lengths every " + std::to_string(every) + ", " +
                       std::to_string(length) + " bytes";
            });
        }
        if (HasFailure()) return;
    }
}

TEST(EchoWriterPaths, IllFormedRunsOfEveryLengthThenWellFormedText) {
    // The vector paths take an ill-formed run unit by unit, in stretches
    // that grow while the text stays ill-formed, and go back to whole
    // blocks after it: the run ends at every byte, before text that the
    // blocks take whole, and such runs come again after it.
    const std::string ill_formed =
        "a\x80"
        "b\xC3(\xE2\x82z\xED\xA0\x80\xFF\xC0\xAF ok ";
    const std::string well_formed = "\xE6\x97\xA5\xE6\x9C\xAC \"\xD0\xAF\" \xF0\x9F\x98\x80 x\n";
    for (std::size_t run = 1; run <= 200; ++run) {
        std::string payload;
        while (payload.size() < run) payload += ill_formed;
        payload.resize(run);
        while (payload.size() < kEchoCapBytes - 60) payload += well_formed;
        payload += ill_formed + ill_formed + well_formed + well_formed;
        expect_every_path_writes(payload,
                                 [&] { return std::to_string(run) + " ill-formed bytes"; });
        if (HasFailure()) return;
    }
}

TEST(EchoWriterPaths, CutCharactersAtEveryByteOfNonAsciiText) {
    // Text of 2-, 3- or 4-byte characters, which the vector paths take
    // several blocks at a time, with an ASCII byte and the first bytes of a
    // character written over it at every byte: the cut character is
    // ill-formed where the text after it does not continue it, at every
    // place in a block and in a group of blocks, with the blocks around it
    // whole or not.
    for (const std::string character : {"\xD0\xAF", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"}) {
        std::string text;
        while (text.size() < kEchoCapBytes + 8) text += character;
        for (const char before : {'x', '"', '\x01'}) {
            for (std::size_t kept = 1; kept < character.size(); ++kept) {
                const std::string cut = before + character.substr(0, kept);
                for (std::size_t at = 0; at < 200; ++at) {
                    std::string payload = text;
                    payload.replace(at, cut.size(), cut);
                    expect_every_path_writes(payload, [&] {
                        return shown(cut) + " at " + std::to_string(at) + " in " + shown(character);
                    });
                    if (HasFailure()) return;
                }
            }
        }
    }
}

TEST(EchoWriterPaths, NoPathReadsPastThePayload) {
    // Each payload ends right before a page that cannot be read, at every
    // length up to past the cap, clean, dirty or ill-formed (where the
    // blocks after an ill-formed one are looked at before the units write
    // them, continuation bytes first): a path that reads one byte beyond the
    // text it was given faults here instead of reading by luck.
    vesk::GuardedMemory memory;
    std::string out(kEchoTextCapacity, '\0');
    const std::string dirty = "h\xC3\xA9\"\\\n\x01\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::string ill_formed = "a\x80\x80\xE2\x82z\xED\xA0\x80\xFF\xC0\xAF\xB0 ok!";
    for (const auto& [path, writer] : echo_writers()) {
        for (std::size_t length = 0; length <= kEchoCapBytes + 70; ++length) {
            std::string mixed = clean_text(length);
            std::string broken = clean_text(length);
            for (std::size_t i = 0; i < length; ++i) {
                mixed[i] = dirty[i % dirty.size()];
                broken[i] = ill_formed[i % ill_formed.size()];
            }
            for (const std::string& text : {clean_text(length), mixed, broken}) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(memory.place(text));
                EXPECT_EQ(std::string(out.data(), writer(bytes, length, out.data())),
                          vesk::reference_echo_text(text))
                    << path << ", " << length << " bytes";
            }
        }
    }
}

TEST(EchoWriterPaths, NoPathReadsPastThePayloadAfterADirtyBlock) {
    // A dirty block reads past its own bytes: a character that starts on its
    // last bytes ends in the next block, and the bytes after it are loaded
    // again behind each escape before it. An escape, then a 3- or 4-byte
    // character at every distance that puts it on a block's last bytes,
    // from every offset of a 64-byte step, and the payload ending at every
    // byte from the character's end on, right before a page that cannot be
    // read: for every path, some of these blocks have reads that end
    // exactly at the payload's end, and a bound one byte short faults.
    vesk::GuardedMemory memory;
    std::string out(kEchoTextCapacity, '\0');
    const auto writers = echo_writers();
    for (const std::string_view character : {"\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        for (std::size_t lead = 0; lead < 64; ++lead) {
            for (const std::size_t gap : {0U, 1U, 12U, 13U, 14U, 15U, 28U, 29U, 30U, 31U}) {
                for (std::size_t tail = 0; tail <= 40; ++tail) {
                    const std::string payload = clean_text(lead) + "\"" + clean_text(gap) +
                                                std::string(character) + clean_text(tail);
                    const auto* bytes =
                        reinterpret_cast<const unsigned char*>(memory.place(payload));
                    const std::string expected = vesk::reference_echo_text(payload);
                    for (const auto& [path, writer] : writers) {
                        ASSERT_EQ(
                            std::string(out.data(), writer(bytes, payload.size(), out.data())),
                            expected)
                            << path << ": " << shown(payload);
                    }
                }
            }
        }
    }
}

TEST(EchoWriterPaths, NoPathWritesPastItsBuffer) {
    // The writers store whole words and vectors past the text they return,
    // but never past kEchoTextCapacity: payloads of escapes as dense as they
    // come (six bytes out per byte in), each with a clean or non-ASCII run of
    // every length in front so that the blocks meet the buffer's end at every
    // offset, into a buffer followed by bytes that must stay as they are.
    constexpr std::size_t kGuard = 128;
    constexpr char kUntouched = '\x5A';
    for (const auto& [path, writer] : echo_writers()) {
        for (const std::string_view lead : {"a", "\xC3\xA9", "\\"}) {
            for (std::size_t run = 0; run <= 96; ++run) {
                std::string payload;
                while (payload.size() < run) payload += lead;
                payload.resize(run);
                payload.resize(kEchoCapBytes + 4, '\x01');
                std::string out(kEchoTextCapacity + kGuard, kUntouched);
                const std::size_t length =
                    writer(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                           out.data());
                ASSERT_EQ(std::string(out.data(), length), vesk::reference_echo_text(payload))
                    << path << ", a run of " << run;
                ASSERT_EQ(out.substr(kEchoTextCapacity), std::string(kGuard, kUntouched))
                    << path << " wrote past its buffer after a run of " << run;
            }
        }
    }
}

// The sweeps below run every path this processor has but the dispatched
// one, which only calls one of them (the tests above hold it to theirs).
struct SweptPath {
    const char* name;
    EchoWriter writer;
    // Names the path, not two addresses, in test listings and ctest's names.
    friend void PrintTo(const SweptPath& path, std::ostream* out) { *out << path.name; }
};

std::vector<SweptPath> swept_writers() {
    std::vector<SweptPath> writers;
    for (const auto& [name, writer] : echo_writers()) {
        if (std::string_view(name) != "dispatched") writers.push_back({name, writer});
    }
    return writers;
}

class EveryPath : public ::testing::TestWithParam<SweptPath> {
public:
    // Whether this path is swept on a sample here (see kSampledSharedSweeps).
    // The emulated AVX-512 writer takes some 20 times as long as the scalar
    // one, and the native writer is its code swept whole on processors
    // with AVX-512: here it gets the sample.
    static bool sampled(const SweptPath& path) {
        return (kSampledSharedSweeps && swept_whole_natively(path.name)) ||
               std::string_view(path.name) == kEmulatedAvx512;
    }

protected:
    void SetUp() override {
        if (kNoSweeps) GTEST_SKIP() << "single-threaded sweeps: left to the other legs";
    }

    // The scalar writer goes one unit at a time and carries nothing from
    // one to the next: no block edge can matter to it, so inside the text
    // it sees each sequence once, in a short payload, at a tenth of the
    // cost. At the cap, with 450 bytes to go through byte by byte before
    // each sequence, a sequence goes only where the cap cuts off its last
    // byte, and that byte comes from kClassBytes.
    bool has_blocks() const { return std::string_view(GetParam().name) != "scalar"; }

    std::vector<Placement> inside(std::size_t size) const {
        if (!has_blocks()) return {{1, size + 3}};
        return placements_inside(size);
    }
    std::vector<Placement> at_the_cap(std::size_t size) const {
        if (!has_blocks()) return {at_cap(size - 1)};
        return placements_at_cap(size);
    }

    // Every sequence of three bytes, at `all_thirds` with every third byte
    // (under the sanitizers, those of kClassBytes), at `class_thirds` with
    // the third from kClassBytes.
    void sweep_three_bytes(const std::vector<Placement>& all_thirds,
                           const std::vector<Placement>& class_thirds) const {
        const auto [path, writer] = GetParam();
        SequenceSweep every(writer, 3, all_thirds);
        SequenceSweep by_class(writer, 3, class_thirds);
        std::array<bool, 256> in_class{};
        for (const unsigned char byte : kClassBytes) in_class[byte] = true;
        for (unsigned first = 0; first < 256; ++first) {
            for (unsigned second = 0; second < 256; ++second) {
                for (unsigned third = 0; third < 256; ++third) {
                    if ((in_class[third] || !kLightSweeps) &&
                        !check(every, path, first, second, third)) {
                        return;
                    }
                    // Under the sanitizers the second byte too, here.
                    if (in_class[third] && (in_class[second] || !kLightSweeps) &&
                        !check(by_class, path, first, second, third)) {
                        return;
                    }
                }
            }
        }
    }

    // Checks `bytes` at every placement (when sampled, only the sequences of
    // the sample); fails the test on the first wrong one.
    template <typename... Bytes>
    bool check(SequenceSweep& sweep, const char* path, Bytes... bytes) const {
        const unsigned char sequence[] = {static_cast<unsigned char>(bytes)...};
        if (sampled(GetParam()) && !in_sample(sequence, sizeof sequence)) return true;
        const std::string wrong = sweep.check(sequence);
        if (wrong.empty()) return true;
        ADD_FAILURE() << path << ": " << wrong;
        return false;
    }
};

// Every byte with every byte after it, everywhere.
TEST_P(EveryPath, EveryBytePair) {
    const auto [path, writer] = GetParam();
    std::vector<Placement> all = inside(2);
    for (const Placement& placement : at_the_cap(2)) all.push_back(placement);
    SequenceSweep sweep(writer, 2, all);
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            if (!check(sweep, path, first, second)) return;
        }
    }
}

// All 2^24 sequences of three bytes, in three tests that ctest can run side
// by side, at the places where the third byte meets an edge. Where it meets
// none (the middle of a block) or lies past the window, and under the
// sanitizers everywhere, the third byte comes from kClassBytes.
TEST_P(EveryPath, EveryThreeByteSequenceInABlock) {
    if (!has_blocks()) return sweep_three_bytes(inside(3), {});
    sweep_three_bytes({at_start(), at_block_end(3)}, {in_middle()});
}

TEST_P(EveryPath, EveryThreeByteSequenceAcrossABlockEnd) {
    if (!has_blocks()) GTEST_SKIP() << "the scalar writer has no blocks";
    sweep_three_bytes({across_block_end(2), across_block_end(1)}, {});
}

TEST_P(EveryPath, EveryThreeByteSequenceAtTheCap) {
    if (!has_blocks()) return sweep_three_bytes({}, at_the_cap(3));
    sweep_three_bytes({at_cap(3), at_cap(2)}, {at_cap(1)});
}

// Every lead F0..F7 (the 4-byte leads and those beyond U+10FFFF) with every
// second and third byte (under the sanitizers, and for the scalar writer at
// the cap, the third from kClassBytes), and a fourth at both ends of the
// continuation range and just outside it.
TEST_P(EveryPath, FourByteSequencesOfEveryLeadFromF0) {
    const auto [path, writer] = GetParam();
    SequenceSweep sweep_inside(writer, 4, inside(4));
    SequenceSweep sweep_at_cap(writer, 4, at_the_cap(4));
    for (auto [sweep, thirds] :
         {std::pair{&sweep_inside, last_bytes()},
          std::pair{&sweep_at_cap, has_blocks() ? last_bytes() : class_bytes()}}) {
        for (unsigned lead = 0xF0; lead < 0xF8; ++lead) {
            for (unsigned second = 0; second < 256; ++second) {
                for (const unsigned third : thirds) {
                    for (const unsigned fourth : {0x7Fu, 0x80u, 0xBFu, 0xC0u}) {
                        if (!check(*sweep, path, lead, second, third, fourth)) return;
                    }
                }
            }
        }
    }
}

// A path swept on a sample says so in its tests' names.
INSTANTIATE_TEST_SUITE_P(Sweeps, EveryPath, ::testing::ValuesIn(swept_writers()),
                         [](const auto& path) {
                             return std::string(path.param.name) +
                                    (EveryPath::sampled(path.param) ? "_seeded_sample" : "");
                         });

// The sweeps' expected texts are built from the reference's units for speed;
// here they are held to the reference run on the whole payload: every pair,
// and at the cap too pairs and triples of bytes from kClassBytes.
TEST(EchoSweeps, ExpectedTextsAreTheReferences) {
    if (kNoSweeps) GTEST_SKIP() << "single-threaded sweeps: left to the other legs";
    SequenceSweep pairs(&reference_writer, 2, {at_start(), across_block_end(1)});
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second < 256; ++second) {
            const unsigned char bytes[] = {static_cast<unsigned char>(first),
                                           static_cast<unsigned char>(second)};
            ASSERT_EQ(pairs.check(bytes), "");
        }
    }
    SequenceSweep pairs_at_cap(&reference_writer, 2, placements_at_cap(2));
    SequenceSweep triples(&reference_writer, 3, {at_start(), at_cap(1), at_cap(2), at_cap(3)});
    for (const unsigned char first : kClassBytes) {
        for (const unsigned char second : kClassBytes) {
            const unsigned char pair[] = {first, second};
            ASSERT_EQ(pairs_at_cap.check(pair), "");
            for (const unsigned char third : kClassBytes) {
                const unsigned char bytes[] = {first, second, third};
                ASSERT_EQ(triples.check(bytes), "");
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

// The payloads every benchmark and instruction count uses, so that the
// plugin, its floor and its peer always do the same job.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace marrowfinch::bench {

inline constexpr std::size_t kEchoPayloadBytes = 450;

inline std::string ascii_payload() {
    std::string payload;
    while (payload.size() < kEchoPayloadBytes) payload += "abcdefghijklmnopqrstuvwxyz";
    payload.resize(kEchoPayloadBytes);
    return payload;
}

// Sixteen bytes that hit every kind of unit: ASCII, a 2-byte and a 3-byte
// character, a quote, a backslash, a named and a hex-escaped control byte.
inline std::string mixed_payload() {
    const std::string pattern = "h\xC3\xA9llo \"w\\\n\x01 \xE2\x82\xAC";
    static_assert(sizeof("h\xC3\xA9llo \"w\\\n\x01 \xE2\x82\xAC") - 1 == 16);
    std::string payload;
    while (payload.size() < kEchoPayloadBytes) payload += pattern;
    payload.resize(kEchoPayloadBytes);
    return payload;
}

// More kinds of text, 450 bytes each, for the table of every path.
inline std::string repeated_to_size(const std::string& pattern) {
    std::string payload;
    while (payload.size() < kEchoPayloadBytes) payload += pattern;
    payload.resize(kEchoPayloadBytes);
    return payload;
}

inline std::string prose_payload() {
    return repeated_to_size(
        "It was the best of times, it was the worst of times; it was the age of wisdom, "
        "it was the age of foolishness. ");
}

inline std::string json_like_payload() {
    return repeated_to_size("{\"id\": 42, \"name\": \"Ada\",\n \"tags\": [\"a\\\\b\", \"c\"]}\n");
}

// Japanese: 3-byte characters only, 150 of them.
inline std::string cjk_payload() {
    return repeated_to_size(
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0");
}

// Two-byte characters between ASCII spaces and punctuation: Russian prose.
inline std::string cyrillic_payload() {
    return repeated_to_size(
        "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89"
        "\xD1\x91 \xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA"
        "\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 "
        "\xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5\xD0\xB9 \xD1\x87\xD0\xB0\xD1\x8E. ");
}

// Four-byte characters only: emoji.
inline std::string emoji_payload() {
    return repeated_to_size(
        "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x9A\x80\xF0\x9F\x91\x8D"
        "\xF0\x9F\x94\xA5\xF0\x9F\x8D\x95");
}

// Ill-formed sequences close together: a lone continuation byte, a 2-byte
// lead before ASCII, a 3-byte character cut after two bytes, a surrogate, a
// byte that starts nothing and an overlong lead, among a little ASCII.
inline std::string ill_formed_payload() {
    return repeated_to_size(
        "a\x80"
        "b\xC3(\xE2\x82z\xED\xA0\x80\xFF\xC0\xAF ok ");
}

// Log lines: ASCII with quotes, a backslash in a path and a newline each.
inline std::string log_lines_payload() {
    return repeated_to_size(
        "2026-12-14T08:32:31Z INFO worker[12]: \"GET /api/v1/items?id=42\" 200 in 3.2 ms "
        "from C:\\Users\\ada\n");
}

// Chat: short lines of ASCII, each with an accented letter, a quoted word
// and a newline, so that a few of each 16 bytes need more than a copy and
// most blocks are ASCII. The first `ascii_lines` lines have their accents
// taken off, which moves the first non-ASCII character further in: a writer
// that changes its way of working at the first non-ASCII block shows it.
inline std::string chat_payload(std::size_t ascii_lines) {
    static constexpr const char* kLines[][2] = {
        {"hi Zoe, are we still \"on\" for lunch?\n",
         "hi Zo\xC3\xAB, are we still \"on\" for lunch?\n"},
        {"sure, the cafe by the \"old\" station\n",
         "sure, the caf\xC3\xA9 by the \"old\" station\n"},
        {"I'll bring the \"draft\" of the resume\n",
         "I'll bring the \"draft\" of the r\xC3\xA9sum\xC3\xA9\n"},
        {"see you at \"noon\" then, a bientot\n",
         "see you at \"noon\" then, \xC3\xA0 bient\xC3\xB4t\n"},
    };
    std::string payload;
    for (std::size_t line = 0; payload.size() < kEchoPayloadBytes; ++line) {
        payload += kLines[line % 4][line < ascii_lines ? 0 : 1];
    }
    payload.resize(kEchoPayloadBytes);
    return payload;
}

// Chinese with ASCII quotes, commas and a newline in each short line.
inline std::string cjk_quoted_payload() {
    return repeated_to_size(
        "\xE4\xBB\x96\xE8\xAF\xB4\"\xE4\xBD\xA0\xE5\xA5\xBD\", "
        "\xE7\x84\xB6\xE5\x90\x8E\xE8\xB5\xB0\xE4\xBA\x86\xE3\x80\x82\n");
}

// Every kind of payload the per-path tables run, by name.
inline std::vector<std::pair<const char*, std::string>> payload_kinds() {
    return {{"ascii", ascii_payload()},           {"prose", prose_payload()},
            {"mixed", mixed_payload()},           {"json", json_like_payload()},
            {"log", log_lines_payload()},         {"cjk", cjk_payload()},
            {"cyrillic", cyrillic_payload()},     {"emoji", emoji_payload()},
            {"ill_formed", ill_formed_payload()}, {"chat", chat_payload(0)},
            {"chat_late", chat_payload(8)},       {"cjk_quoted", cjk_quoted_payload()}};
}

}  // namespace marrowfinch::bench

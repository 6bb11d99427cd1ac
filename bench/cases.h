// The payloads every benchmark and instruction count uses, so that the
// plugin, its floor and its peer always do the same job.
#pragma once

#include <string>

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

}  // namespace marrowfinch::bench

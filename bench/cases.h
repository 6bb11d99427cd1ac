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

}  // namespace marrowfinch::bench

// The replies a plugin sends, as the checker knows them: each name, template
// and limit written once, here. The checker judges the plugin, so it shares
// none of the plugin's code; the limits hosts size buffers by are published
// in include/plugin_api.h as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marrowfinch::vesk {

inline constexpr std::string_view kRuntimeIdentifier = "vesk";
inline constexpr std::string_view kReadyName = "ready";
inline constexpr std::string_view kReadyPayload = R"({"message":"marrowfinch plugin ready"})";
inline constexpr std::string_view kPongName = "pong";
inline constexpr std::string_view kStatsName = "stats_reply";
inline constexpr std::string_view kStatsPrefix = R"({"event_count":)";
inline constexpr std::string_view kStatsSuffix = "}";
inline constexpr std::string_view kEchoName = "echo";
// The echo's message as a JSON parser reads it: this, then the text.
inline constexpr std::string_view kEchoMessageStart = "echo from Vesk: ";
inline constexpr std::string_view kEchoPrefix = R"({"message":"echo from Vesk: )";
inline constexpr std::string_view kEchoSuffix = R"("})";

// An echo carries the characters that lie wholly within this many leading
// bytes of the payload.
inline constexpr std::size_t kEchoCapBytes = 450;
// No reply payload is longer: 450 control bytes escaped as \u00XX each,
// with the echo's prefix and suffix.
inline constexpr std::size_t kMaxReplyBytes = 2730;
static_assert(kMaxReplyBytes == kEchoPrefix.size() + (6 * kEchoCapBytes) + kEchoSuffix.size());

inline std::string stats_payload(std::uint64_t count) {
    return std::string(kStatsPrefix) + std::to_string(count) + std::string(kStatsSuffix);
}

// The "echo" payload around a text already escaped for JSON.
inline std::string echo_payload(std::string_view escaped_text) {
    return std::string(kEchoPrefix) + std::string(escaped_text) + std::string(kEchoSuffix);
}

}  // namespace marrowfinch::vesk

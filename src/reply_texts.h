// The fixed texts of the plugin's replies. Every one lives in static storage,
// so a reply that uses one can point straight at it.
#pragma once

#include <cstddef>
#include <string_view>

namespace marrowfinch {

inline constexpr std::string_view kRuntimeName = "vesk";

inline constexpr std::string_view kReadyEvent = "ready";
inline constexpr std::string_view kReadyPayload = R"({"message":"marrowfinch plugin ready"})";

inline constexpr std::string_view kPingEvent = "ping";
inline constexpr std::string_view kStatsEvent = "stats";
inline constexpr std::string_view kUiMessageEvent = "ui_message";

inline constexpr std::string_view kPongEvent = "pong";
inline constexpr std::string_view kStatsReplyEvent = "stats_reply";
inline constexpr std::string_view kEchoEvent = "echo";

inline constexpr std::string_view kCountPrefix = R"({"event_count":)";
inline constexpr std::string_view kCountSuffix = "}";
inline constexpr std::string_view kEchoPrefix = R"({"message":"echo from Vesk: )";
inline constexpr std::string_view kEchoSuffix = R"("})";

static_assert(kReadyPayload.size() == 38);
static_assert(kCountPrefix.size() == 15);
static_assert(kEchoPrefix.size() == 28);

}  // namespace marrowfinch

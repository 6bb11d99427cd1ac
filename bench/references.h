// What the plugin's replies are measured against: the floor, the least work
// that the same reply needs, and the peer, the echo as a typical host
// developer would build it.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "plugin_api.h"

namespace marrowfinch::bench {

inline constexpr std::string_view kCountPrefix = R"({"event_count":)";
inline constexpr std::string_view kEchoPrefix = R"({"message":"echo from Vesk: )";
inline constexpr std::string_view kEchoSuffix = R"("})";

inline void floor_ping(PluginCallback callback) { callback("pong", 4, "", 0); }

// The floors plus the one atomic increment the plugin needs to count exactly
// under concurrent calls. Shown beside the floors, not instead of them.
inline void floor_ping_with_atomic_count(PluginCallback callback,
                                         std::atomic<std::uint64_t>& count) {
    count.fetch_add(1, std::memory_order_relaxed);
    floor_ping(callback);
}

inline void floor_stats(PluginCallback callback, std::uint64_t count) {
    char reply[64];
    std::memcpy(reply, kCountPrefix.data(), kCountPrefix.size());
    char* end = std::to_chars(reply + kCountPrefix.size(), reply + sizeof reply - 1, count).ptr;
    *end++ = '}';
    callback("stats_reply", 11, reply, static_cast<std::size_t>(end - reply));
}

inline void floor_stats_with_atomic_count(PluginCallback callback,
                                          std::atomic<std::uint64_t>& count) {
    floor_stats(callback, count.fetch_add(1, std::memory_order_relaxed) + 1);
}

inline void floor_echo(PluginCallback callback, const char* text, std::size_t length) {
    char reply[512];
    std::memcpy(reply, kEchoPrefix.data(), kEchoPrefix.size());
    std::memcpy(reply + kEchoPrefix.size(), text, length);
    std::memcpy(reply + kEchoPrefix.size() + length, kEchoSuffix.data(), kEchoSuffix.size());
    callback("echo", 4, reply, kEchoPrefix.size() + length + kEchoSuffix.size());
}

// The floor of an echo that counts its event exactly, as the plugin must.
inline void floor_echo_with_atomic_count(PluginCallback callback, const char* text,
                                         std::size_t length, std::atomic<std::uint64_t>& count) {
    count.fetch_add(1, std::memory_order_relaxed);
    floor_echo(callback, text, length);
}

inline void peer_echo(PluginCallback callback, const std::string& text) {
    nlohmann::json reply;
    reply["message"] = "echo from Vesk: " + text;
    const std::string payload =
        reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    callback("echo", 4, payload.data(), payload.size());
}

}  // namespace marrowfinch::bench

// The five exported entry points, the plugin's state, and the frame that
// counts each event and routes it to its reply.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "decimal_writer.h"
#include "echo_text.h"
#include "event_name_match.h"
#include "inlining.h"
#include "plugin_api.h"
#include "reply_texts.h"

namespace marrowfinch {
namespace {

// Constant-initialised, so the library needs no start-up or shut-down code:
// no callback and a count of 0 from the moment it is mapped. Atomic so that a
// host calling from several threads neither loses counts nor races on the
// callback; on the targets we ship both are single lock-free instructions.
constinit std::atomic<PluginCallback> host_callback{nullptr};
constinit std::atomic<std::uint64_t> event_count{0};
static_assert(std::atomic<PluginCallback>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// A text argument: null or a non-positive length reads as empty.
std::string_view text_argument(const char* bytes, std::int32_t length) noexcept {
    if (bytes == nullptr || length <= 0) return {};
    return {bytes, static_cast<std::size_t>(length)};
}

void send_to(PluginCallback callback, std::string_view name, const char* payload,
             std::size_t payload_length) noexcept {
    if (callback != nullptr) callback(name.data(), name.size(), payload, payload_length);
}

void send(std::string_view name, const char* payload, std::size_t payload_length) noexcept {
    // Read at the moment the reply is ready, so a swap made from inside an
    // earlier callback is honoured.
    const PluginCallback callback = host_callback.load(std::memory_order_acquire);
    send_to(callback, name, payload, payload_length);
}

void send(std::string_view name, std::string_view payload) noexcept {
    send(name, payload.data(), payload.size());
}

void reply_to_ping(PluginCallback callback) noexcept {
    // An empty payload that still points somewhere valid.
    send_to(callback, kPongEvent, kEchoSuffix.data(), 0);
}

// The builders of built replies stay out of line, so that the frame, the
// stack-protector check and the buffers they need are not paid by "ping" and
// by events that get no reply.
MARROWFINCH_NOINLINE void reply_to_stats(std::uint64_t count) noexcept {
    // Digits are written backwards to end just before the suffix; the prefix
    // then goes right in front of them, so nothing is moved twice.
    constexpr std::size_t kCapacity = 128;
    static_assert(kCountPrefix.size() + kMaxDecimalDigits + kCountSuffix.size() <= kCapacity);
    char reply[kCapacity];
    char* const digits_end = reply + kCapacity - kCountSuffix.size();
    char* const digits = write_decimal_backwards(count, digits_end);
    char* const begin = digits - kCountPrefix.size();
    std::memcpy(begin, kCountPrefix.data(), kCountPrefix.size());
    std::memcpy(digits_end, kCountSuffix.data(), kCountSuffix.size());
    send(kStatsReplyEvent, begin, static_cast<std::size_t>(reply + kCapacity - begin));
}

// The payload as a pointer and a length: a std::string_view, a 16-byte
// object, goes by the address of a copy on Win64, and that copy on the
// caller's stack would make every event pay the stack-protector check.
MARROWFINCH_NOINLINE void reply_to_ui_message(const char* payload,
                                              std::size_t payload_length) noexcept {
    // The text starts on a cache line, so that the echo writers' wide stores
    // of clean text never straddle two lines; the prefix goes just before.
    constexpr std::size_t kTextOffset = 64;
    static_assert(kEchoPrefix.size() <= kTextOffset);
    alignas(64) char buffer[kTextOffset + kEchoReplyCapacity - kEchoPrefix.size()];
    char* const text = buffer + kTextOffset;
    char* const reply = text - kEchoPrefix.size();
    std::memcpy(reply, kEchoPrefix.data(), kEchoPrefix.size());
    char* const text_end = text + write_echo_text(reinterpret_cast<const unsigned char*>(payload),
                                                  payload_length, text);
    std::memcpy(text_end, kEchoSuffix.data(), kEchoSuffix.size());
    send(kEchoEvent, reply, static_cast<std::size_t>(text_end + kEchoSuffix.size() - reply));
}

}  // namespace
}  // namespace marrowfinch

using namespace marrowfinch;

extern "C" {

MARROWFINCH_API const char* PluginGetRuntime(void) { return kRuntimeName.data(); }

MARROWFINCH_API int32_t PluginOnLoad(const char* /*config*/, int32_t /*config_length*/,
                                     PluginCallback callback) {
    host_callback.store(callback, std::memory_order_release);
    event_count.store(0, std::memory_order_relaxed);
    send(kReadyEvent, kReadyPayload);
    return 0;
}

MARROWFINCH_API int32_t PluginOnEvent(const char* name, int32_t name_length, const char* payload,
                                      int32_t payload_length) {
    // Counted before its reply, whatever the name; each call reports the
    // value its own increment produced.
    const std::string_view event = text_argument(name, name_length);
    if (is_event_name<kPingEvent>(event)) {
        // The name read and the callback loaded before the increment: the
        // loads after a locked instruction wait for it, and ping, the
        // cheapest event, would wait on it for both.
        const PluginCallback ping_callback = host_callback.load(std::memory_order_acquire);
        event_count.fetch_add(1, std::memory_order_relaxed);
        reply_to_ping(ping_callback);
        return 0;
    }
    const std::uint64_t count = event_count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (is_event_name<kStatsEvent>(event)) {
        reply_to_stats(count);
    } else if (is_event_name<kUiMessageEvent>(event)) {
        const std::string_view message = text_argument(payload, payload_length);
        reply_to_ui_message(message.data(), message.size());
    }
    return 0;
}

MARROWFINCH_API void PluginOnUnload(void) {
    host_callback.store(nullptr, std::memory_order_release);
    event_count.store(0, std::memory_order_relaxed);
}

MARROWFINCH_API void PluginSetCallback(PluginCallback callback) {
    host_callback.store(callback, std::memory_order_release);
}

}  // extern "C"

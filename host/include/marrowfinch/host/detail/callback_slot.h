// A fixed set of C functions, each calling the handler currently set for its
// slot. A reply reads the slot's handler with one atomic load and takes no
// lock, so slots add no ordering between threads that reply at once (which
// would hide a plugin's own data races from a race detector).
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace marrowfinch::host::detail {

struct Slot {
    std::atomic<bool> taken{false};
    // What a reply calls; owned by `current` below, or null.
    std::atomic<const ReplyHandler*> handler{nullptr};
    // Taken to change the slot, never by a reply.
    std::mutex change;
    std::unique_ptr<ReplyHandler> current;
    // Replaced handlers, kept for replies that may still be running them.
    std::vector<std::unique_ptr<ReplyHandler>> replaced;
};

// One set per program (per DLL on Windows): an inline function's static.
inline std::array<Slot, CallbackSlot::kCount>& slots() {
    static std::array<Slot, CallbackSlot::kCount> all;
    return all;
}

// One reply through slot `index`, for the callbacks below; kept out of
// line, or each of them would carry a copy.
#if defined(_MSC_VER)
#define MARROWFINCH_HOST_OUT_OF_LINE __declspec(noinline)
#else
#define MARROWFINCH_HOST_OUT_OF_LINE __attribute__((noinline))
#endif
MARROWFINCH_HOST_OUT_OF_LINE inline void deliver_through(std::size_t index, const char* name,
                                                         std::size_t name_length,
                                                         const char* payload,
                                                         std::size_t payload_length) noexcept {
    // Sequentially consistent, so that a Plugin that finds no call in
    // progress after a swap knows no reply can still reach the old handler.
    const ReplyHandler* handler = slots()[index].handler.load(std::memory_order_seq_cst);
    if (handler == nullptr) return;
    const LentReply reply(RawText{name, name_length}, RawText{payload, payload_length});
    (*handler)(reply);
}
#undef MARROWFINCH_HOST_OUT_OF_LINE

// The callback of slot `Index`: only its index, so that each slot costs a
// jump rather than a copy of the code above. The boundary declares
// PluginCallback with C linkage; every compiler that builds hosts calls C
// and C++ functions alike.
template <std::size_t Index>
void deliver(const char* name, std::size_t name_length, const char* payload,
             std::size_t payload_length) noexcept {
    deliver_through(Index, name, name_length, payload, payload_length);
}

template <std::size_t... Index>
constexpr std::array<PluginCallback, sizeof...(Index)> slot_functions(
    std::index_sequence<Index...> /*indices*/) {
    return {&deliver<Index>...};
}

inline constexpr std::array<PluginCallback, CallbackSlot::kCount> kSlotFunctions =
    slot_functions(std::make_index_sequence<CallbackSlot::kCount>());

}  // namespace marrowfinch::host::detail

namespace marrowfinch::host {

inline std::optional<CallbackSlot> CallbackSlot::take(ReplyHandler handler) {
    for (std::size_t index = 0; index < kCount; ++index) {
        bool free = false;
        if (detail::slots()[index].taken.compare_exchange_strong(free, true)) {
            CallbackSlot slot(index);
            slot.set_handler(std::move(handler));
            return slot;
        }
    }
    return std::nullopt;
}

inline CallbackSlot::CallbackSlot(CallbackSlot&& other) noexcept
    : index_(std::exchange(other.index_, kCount)) {}

inline CallbackSlot& CallbackSlot::operator=(CallbackSlot&& other) noexcept {
    if (this != &other) {
        CallbackSlot old(std::move(*this));
        index_ = std::exchange(other.index_, kCount);
    }
    return *this;
}

inline CallbackSlot::~CallbackSlot() {
    if (index_ == kCount) return;
    detail::Slot& slot = detail::slots()[index_];
    {
        const std::lock_guard<std::mutex> lock(slot.change);
        slot.handler.store(nullptr);
        slot.current.reset();
        slot.replaced.clear();
    }
    slot.taken.store(false);
}

inline PluginCallback CallbackSlot::callback() const noexcept {
    return index_ == kCount ? nullptr : detail::kSlotFunctions[index_];
}

// Not const: they change the slot, whose state lives outside the object.
// NOLINTNEXTLINE(readability-make-member-function-const)
inline void CallbackSlot::set_handler(ReplyHandler handler) {
    if (index_ == kCount) return;
    detail::Slot& slot = detail::slots()[index_];
    std::unique_ptr<ReplyHandler> next =
        handler ? std::make_unique<ReplyHandler>(std::move(handler)) : nullptr;
    const std::lock_guard<std::mutex> lock(slot.change);
    slot.handler.store(next.get());
    if (slot.current) slot.replaced.push_back(std::move(slot.current));
    slot.current = std::move(next);
}

// NOLINTNEXTLINE(readability-make-member-function-const)
inline void CallbackSlot::release_replaced() noexcept {
    if (index_ == kCount) return;
    detail::Slot& slot = detail::slots()[index_];
    const std::lock_guard<std::mutex> lock(slot.change);
    slot.replaced.clear();
}

}  // namespace marrowfinch::host

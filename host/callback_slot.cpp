// A fixed set of C functions, each calling the handler currently set for its
// slot. A reply reads the slot's handler with one atomic load and takes no
// lock, so slots add no ordering between threads that reply at once (which
// would hide a plugin's own data races from a race detector).
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "marrowfinch/host.h"

namespace marrowfinch::host {
namespace {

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

std::array<Slot, CallbackSlot::kCount>& slots() {
    static std::array<Slot, CallbackSlot::kCount> all;
    return all;
}

void deliver(std::size_t index, const char* name, std::size_t name_length, const char* payload,
             std::size_t payload_length) noexcept {
    // Sequentially consistent, so that a Plugin that finds no call in
    // progress after a swap knows no reply can still reach the old handler.
    const ReplyHandler* handler = slots()[index].handler.load(std::memory_order_seq_cst);
    if (handler == nullptr) return;
    const LentReply reply(RawText{name, name_length}, RawText{payload, payload_length});
    (*handler)(reply);
}

}  // namespace

// The boundary declares its callback with C linkage.
#define MARROWFINCH_SLOT_FUNCTION(n)                                                          \
    static void marrowfinch_reply_slot_##n(const char* name, std::size_t name_length,         \
                                           const char* payload, std::size_t payload_length) { \
        deliver(n, name, name_length, payload, payload_length);                               \
    }
extern "C" {
MARROWFINCH_SLOT_FUNCTION(0)
MARROWFINCH_SLOT_FUNCTION(1)
MARROWFINCH_SLOT_FUNCTION(2)
MARROWFINCH_SLOT_FUNCTION(3)
MARROWFINCH_SLOT_FUNCTION(4)
MARROWFINCH_SLOT_FUNCTION(5)
MARROWFINCH_SLOT_FUNCTION(6)
MARROWFINCH_SLOT_FUNCTION(7)
MARROWFINCH_SLOT_FUNCTION(8)
MARROWFINCH_SLOT_FUNCTION(9)
MARROWFINCH_SLOT_FUNCTION(10)
MARROWFINCH_SLOT_FUNCTION(11)
MARROWFINCH_SLOT_FUNCTION(12)
MARROWFINCH_SLOT_FUNCTION(13)
MARROWFINCH_SLOT_FUNCTION(14)
MARROWFINCH_SLOT_FUNCTION(15)
}
#undef MARROWFINCH_SLOT_FUNCTION

namespace {
constexpr std::array<PluginCallback, CallbackSlot::kCount> kSlotFunctions = {
    &marrowfinch_reply_slot_0,  &marrowfinch_reply_slot_1,  &marrowfinch_reply_slot_2,
    &marrowfinch_reply_slot_3,  &marrowfinch_reply_slot_4,  &marrowfinch_reply_slot_5,
    &marrowfinch_reply_slot_6,  &marrowfinch_reply_slot_7,  &marrowfinch_reply_slot_8,
    &marrowfinch_reply_slot_9,  &marrowfinch_reply_slot_10, &marrowfinch_reply_slot_11,
    &marrowfinch_reply_slot_12, &marrowfinch_reply_slot_13, &marrowfinch_reply_slot_14,
    &marrowfinch_reply_slot_15};
static_assert(kSlotFunctions.back() != nullptr, "one function for every slot");
}  // namespace

std::optional<CallbackSlot> CallbackSlot::take(ReplyHandler handler) {
    for (std::size_t index = 0; index < kCount; ++index) {
        bool free = false;
        if (slots()[index].taken.compare_exchange_strong(free, true)) {
            CallbackSlot slot(index);
            slot.set_handler(std::move(handler));
            return slot;
        }
    }
    return std::nullopt;
}

CallbackSlot::CallbackSlot(CallbackSlot&& other) noexcept
    : index_(std::exchange(other.index_, kCount)) {}

CallbackSlot& CallbackSlot::operator=(CallbackSlot&& other) noexcept {
    if (this != &other) {
        CallbackSlot old(std::move(*this));
        index_ = std::exchange(other.index_, kCount);
    }
    return *this;
}

CallbackSlot::~CallbackSlot() {
    if (index_ == kCount) return;
    Slot& slot = slots()[index_];
    {
        const std::lock_guard<std::mutex> lock(slot.change);
        slot.handler.store(nullptr);
        slot.current.reset();
        slot.replaced.clear();
    }
    slot.taken.store(false);
}

PluginCallback CallbackSlot::callback() const noexcept {
    return index_ == kCount ? nullptr : kSlotFunctions[index_];
}

// Not const: they change the slot, whose state lives outside the object.
// NOLINTNEXTLINE(readability-make-member-function-const)
void CallbackSlot::set_handler(ReplyHandler handler) {
    if (index_ == kCount) return;
    Slot& slot = slots()[index_];
    std::unique_ptr<ReplyHandler> next =
        handler ? std::make_unique<ReplyHandler>(std::move(handler)) : nullptr;
    const std::lock_guard<std::mutex> lock(slot.change);
    slot.handler.store(next.get());
    if (slot.current) slot.replaced.push_back(std::move(slot.current));
    slot.current = std::move(next);
}

// NOLINTNEXTLINE(readability-make-member-function-const)
void CallbackSlot::release_replaced() noexcept {
    if (index_ == kCount) return;
    Slot& slot = slots()[index_];
    const std::lock_guard<std::mutex> lock(slot.change);
    slot.replaced.clear();
}

}  // namespace marrowfinch::host

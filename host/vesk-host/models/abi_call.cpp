/*
 * Builds event calls and decides when a call is made: at once, or from a first-in, first-out queue
 * that gives up one call for each reply.
 */
#include "models/abi_call.h"

namespace marrowfinch::vesk {
AbiCall AbiCall::event(std::string name, std::string payload) {
    AbiCall call;
    // Both lengths are read before the moves below, which leave the strings without a dependable
    // size.
    call.name_length = static_cast<std::int32_t>(name.size());
    call.payload_length = static_cast<std::int32_t>(payload.size());
    call.name = std::move(name);
    call.payload = std::move(payload);
    return call;
}

std::string_view effective_text(const std::optional<std::string>& bytes, std::int32_t length) {
    if (!bytes || length <= 0) return {};
    return std::string_view(*bytes).substr(0, static_cast<std::size_t>(length));
}

void CallExecutor::perform(const AbiCall& call) {
    if (call.inside_callback) {
        held_.push_back(call);
    } else {
        make(call);
    }
}

void CallExecutor::reply_arrived() {
    if (held_.empty()) return;
    AbiCall inner = std::move(held_.front());
    // Removed before make(), which can bring another reply and come back here for the next held
    // call.
    held_.pop_front();
    // Made now, from inside the callback: no longer held.
    inner.inside_callback = false;
    make(inner);
}

}  // namespace marrowfinch::vesk

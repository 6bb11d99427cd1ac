// The two callbacks a host hands a plugin, A and B: each a slot of the host
// library, both passing every reply to one function that is told which of
// the two received it. The checker's cases, `vesk-host run` and the
// plugin's own tests all receive replies this way.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "marrowfinch/host.h"
#include "models/abi_call.h"

namespace marrowfinch::vesk {

class ReceiverPair {
public:
    using Sink = std::function<void(CallbackChoice receiver, const host::LentReply& reply)>;

    // Throws std::runtime_error when the host library has no slot free.
    explicit ReceiverPair(const Sink& sink) {
        for (const CallbackChoice receiver : {CallbackChoice::a, CallbackChoice::b}) {
            std::optional<host::CallbackSlot> slot = host::CallbackSlot::take(
                [sink, receiver](const host::LentReply& reply) { sink(receiver, reply); });
            if (!slot) throw std::runtime_error("no callback slot is free");
            slots_[index(receiver)] = std::move(slot);
        }
    }

    // The callback for A or B; null for none.
    [[nodiscard]] PluginCallback callback(CallbackChoice receiver) const {
        return receiver == CallbackChoice::none ? nullptr : slots_[index(receiver)]->callback();
    }

private:
    static int index(CallbackChoice receiver) { return receiver == CallbackChoice::a ? 0 : 1; }

    std::optional<host::CallbackSlot> slots_[2];
};

}  // namespace marrowfinch::vesk

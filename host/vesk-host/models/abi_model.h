// The checker's model of the ABI: the state a plugin keeps (the callback
// and the count) and the replies each call must bring, calls made from
// inside the callback included.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "models/abi_call.h"

namespace marrowfinch::vesk {

// A reply as the ABI says it must arrive: to which callback, with which texts.
struct ExpectedReply {
    CallbackChoice receiver = CallbackChoice::a;
    std::string name;
    std::string payload;
};

class AbiModel : private CallExecutor {
public:
    // A call marked inside_callback is held until a reply arrives, then
    // made from inside the callback that receives it (first held, first
    // made). Any other call is made now. Returns the replies it brings, in
    // the order they arrive, those of the calls made inside included.
    std::vector<ExpectedReply> apply(const AbiCall& call);

    // Hear each call as it is made (`inside` for one made from inside the
    // callback) and each reply as it arrives, in the order of both.
    using CallWatcher = std::function<void(const AbiCall& call, bool inside)>;
    using ReplyWatcher = std::function<void(const ExpectedReply& reply)>;
    void watch(CallWatcher on_call, ReplyWatcher on_reply) {
        on_call_ = std::move(on_call);
        on_reply_ = std::move(on_reply);
    }

private:
    void make(const AbiCall& call) override;
    void reply(std::string name, std::string payload);

    CallbackChoice callback_ = CallbackChoice::none;
    std::uint64_t count_ = 0;
    std::vector<ExpectedReply> replies_;
    int callback_depth_ = 0;
    CallWatcher on_call_;
    ReplyWatcher on_reply_;
};

// The reply a request event brings, or nothing for other names.
bool model_reply_for(std::string_view name, std::string_view payload, std::uint64_t count,
                     std::string& reply_name, std::string& reply_payload);

}  // namespace marrowfinch::vesk

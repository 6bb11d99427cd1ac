/*
 * Works out the replies a plugin must send by running each call against a small state: the
 * callback now set and the count of events. apply() passes a call to perform(), which holds it or
 * hands it to make(). make() updates the state and may call reply(), which records the reply and
 * then lets one held call be made, so the two can recurse. The replies of the whole chain gather
 * in replies_ until apply() takes them.
 */
#include "models/abi_model.h"

#include <utility>

#include "echo_reference.h"
#include "known_replies.h"
#include "plugin_api.h"

namespace marrowfinch::vesk {

// The limits the ABI publishes for hosts are the ones plugins are held to.
static_assert(kEchoCapBytes == MARROWFINCH_MAX_ECHOED_LENGTH);
static_assert(kMaxReplyBytes == MARROWFINCH_MAX_REPLY_LENGTH);

bool model_reply_for(std::string_view name, std::string_view payload, std::uint64_t count,
                     std::string& reply_name, std::string& reply_payload) {
    if (name == "ping") {
        reply_name = kPongName;
        reply_payload.clear();
    } else if (name == "stats") {
        reply_name = kStatsName;
        reply_payload = stats_payload(count);
    } else if (name == "ui_message") {
        reply_name = kEchoName;
        reply_payload = reference_echo_payload(payload);
    } else {
        return false;
    }
    return true;
}

std::vector<ExpectedReply> AbiModel::apply(const AbiCall& call) {
    perform(call);
    return std::exchange(replies_, {});
}

void AbiModel::reply(std::string name, std::string payload) {
    // With no callback set nothing arrives, so held calls stay held too.
    if (callback_ == CallbackChoice::none) return;
    replies_.push_back({callback_, std::move(name), std::move(payload)});
    if (on_reply_) on_reply_(replies_.back());
    // A counter, not a flag: after a nested reply returns, the model is still inside the outer
    // callback.
    ++callback_depth_;
    reply_arrived();
    --callback_depth_;
}

void AbiModel::make(const AbiCall& call) {
    if (on_call_) on_call_(call, callback_depth_ > 0);
    switch (call.entry) {
        case AbiCall::Entry::get_runtime:
            return;
        case AbiCall::Entry::on_load:
            callback_ = call.callback;
            count_ = 0;
            reply(std::string(kReadyName), std::string(kReadyPayload));
            return;
        case AbiCall::Entry::on_event: {
            // Counted before the reply is worked out and whatever the name, so a "stats" event
            // straight after on_load reports 1.
            ++count_;
            std::string name;
            std::string payload;
            if (model_reply_for(effective_text(call.name, call.name_length),
                                effective_text(call.payload, call.payload_length), count_, name,
                                payload)) {
                reply(std::move(name), std::move(payload));
            }
            return;
        }
        case AbiCall::Entry::on_unload:
            callback_ = CallbackChoice::none;
            count_ = 0;
            return;
        case AbiCall::Entry::set_callback:
            callback_ = call.callback;
            return;
    }
}

}  // namespace marrowfinch::vesk

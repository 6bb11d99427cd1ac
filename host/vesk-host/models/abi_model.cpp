#include "models/abi_model.h"

#include "echo_reference.h"

namespace marrowfinch::vesk {

bool model_reply_for(std::string_view name, std::string_view payload, std::uint64_t count,
                     std::string& reply_name, std::string& reply_payload) {
    if (name == "ping") {
        reply_name = "pong";
        reply_payload.clear();
    } else if (name == "stats") {
        reply_name = "stats_reply";
        reply_payload = R"({"event_count":)" + std::to_string(count) + "}";
    } else if (name == "ui_message") {
        reply_name = "echo";
        reply_payload = reference_echo_payload(payload);
    } else {
        return false;
    }
    return true;
}

std::vector<ModelReply> AbiModel::apply(const AbiCall& call) {
    std::vector<ModelReply> replies;
    if (call.inside_callback) {
        held_.push_back(call);
    } else {
        make(call, replies);
    }
    return replies;
}

void AbiModel::reply(std::string name, std::string payload, std::vector<ModelReply>& replies) {
    if (callback_ == CallbackChoice::none) return;
    replies.push_back({callback_, std::move(name), std::move(payload)});
    if (held_.empty()) return;
    const AbiCall inner = held_.front();
    held_.pop_front();
    make(inner, replies);
}

void AbiModel::make(const AbiCall& call, std::vector<ModelReply>& replies) {
    switch (call.entry) {
        case AbiCall::Entry::get_runtime:
            return;
        case AbiCall::Entry::on_load:
            callback_ = call.callback;
            count_ = 0;
            reply("ready", R"({"message":"marrowfinch plugin ready"})", replies);
            return;
        case AbiCall::Entry::on_event: {
            ++count_;
            std::string name;
            std::string payload;
            if (model_reply_for(effective_text(call.name, call.name_length),
                                effective_text(call.payload, call.payload_length), count_, name,
                                payload)) {
                reply(std::move(name), std::move(payload), replies);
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

#include "models/abi_call.h"

#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

std::string callback_text(CallbackChoice choice) {
    switch (choice) {
        case CallbackChoice::a:
            return "callback A";
        case CallbackChoice::b:
            return "callback B";
        case CallbackChoice::none:
            break;
    }
    return "null";
}

std::string text_argument(const std::optional<std::string>& bytes, std::int32_t length) {
    const std::string shown = bytes ? in_quotes(displayable_excerpt(*bytes, 32)) : "null";
    return shown + ", " + std::to_string(length);
}

}  // namespace

AbiCall AbiCall::event(std::string name, std::string payload) {
    AbiCall call;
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

std::string describe_event_arguments(const AbiCall& call) {
    return text_argument(call.name, call.name_length) + ", " +
           text_argument(call.payload, call.payload_length);
}

std::string describe_call(const AbiCall& call) {
    std::string text;
    switch (call.entry) {
        case AbiCall::Entry::get_runtime:
            text = "PluginGetRuntime()";
            break;
        case AbiCall::Entry::on_load:
            text = "PluginOnLoad(\"" + displayable_excerpt(call.config, 32) + "\", " +
                   std::to_string(call.config.size()) + ", " + callback_text(call.callback) + ")";
            break;
        case AbiCall::Entry::on_event:
            text = "PluginOnEvent(" + describe_event_arguments(call) + ")";
            break;
        case AbiCall::Entry::on_unload:
            text = "PluginOnUnload()";
            break;
        case AbiCall::Entry::set_callback:
            text = "PluginSetCallback(" + callback_text(call.callback) + ")";
            break;
    }
    return call.inside_callback ? text + " from inside the callback" : text;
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
    held_.pop_front();
    // Made now, from inside the callback: no longer held.
    inner.inside_callback = false;
    make(inner);
}

}  // namespace marrowfinch::vesk

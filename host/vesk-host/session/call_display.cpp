/*
 * Builds the one-line text of a call by choosing on its entry point and formatting the arguments
 * that entry takes. The event arguments are formatted in one place, so a full call and a bare
 * argument list read the same.
 */
#include "session/call_display.h"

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

// The length shown is the one passed to the plugin, not the size of the text: "stats" sent with
// length 3 reads "stats", 3. A null pointer is shown without quotes, which tells it from the text
// "null".
std::string text_argument(const std::optional<std::string>& bytes, std::int32_t length) {
    const std::string shown = bytes ? in_quotes(displayable_excerpt(*bytes, 32)) : "null";
    return shown + ", " + std::to_string(length);
}

}  // namespace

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
            // The text may be cut, but the number is the size of the whole config.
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

}  // namespace marrowfinch::vesk

#include "session/session.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "session/call_display.h"

namespace marrowfinch::vesk {

void TranscriptListener::runtime(std::optional<std::string_view> identifier, bool opening) {
    const std::string_view text = identifier.value_or(std::string_view());
    if (opening) {
        matcher_.session_runtime(text);
    } else {
        matcher_.runtime(text);
    }
}

Session::Session(const host::PluginEntryPoints& api, std::vector<SessionListener*> listeners,
                 StepSink steps)
    : api_(api),
      listeners_(std::move(listeners)),
      steps_(std::move(steps)),
      receivers_([this](CallbackChoice receiver, const host::LentReply& reply) {
          receive(receiver, reply.name(), reply.payload());
      }) {}

bool Session::stopped() const {
    return std::any_of(listeners_.begin(), listeners_.end(),
                       [](const SessionListener* listener) { return listener->stopped(); });
}

void Session::receive(CallbackChoice receiver, std::string_view name, std::string_view payload) {
    if (stopped()) return;
    for (SessionListener* listener : listeners_) listener->reply(receiver, name, payload);
    if (stopped()) return;
    ++callback_depth_;
    reply_arrived();
    --callback_depth_;
}

void Session::report_runtime(bool opening) {
    const char* runtime = api_.get_runtime();
    std::optional<std::string_view> identifier;
    // Bounded, in case the text is not terminated where it should be.
    if (runtime != nullptr) identifier = std::string_view(runtime, strnlen(runtime, 256));
    for (SessionListener* listener : listeners_) listener->runtime(identifier, opening);
}

void Session::make(const AbiCall& call) {
    if (stopped()) return;
    const bool inside = callback_depth_ > 0;
    ++calls_made_;
    if (steps_) steps_("call " + std::to_string(calls_made_) + ", " + describe_call(call));
    for (SessionListener* listener : listeners_) listener->call(call, inside);
    if (stopped()) return;
    switch (call.entry) {
        case AbiCall::Entry::get_runtime:
            report_runtime(false);
            break;
        case AbiCall::Entry::on_load:
            api_.on_load(call.config.data(), static_cast<std::int32_t>(call.config.size()),
                         receivers_.callback(call.callback));
            break;
        case AbiCall::Entry::on_event:
            api_.on_event(call.name ? call.name->data() : nullptr, call.name_length,
                          call.payload ? call.payload->data() : nullptr, call.payload_length);
            break;
        case AbiCall::Entry::on_unload:
            api_.on_unload();
            break;
        case AbiCall::Entry::set_callback:
            api_.set_callback(receivers_.callback(call.callback));
            break;
    }
}

std::optional<TranscriptMismatch> replay_transcript(const host::PluginEntryPoints& api,
                                                    const Transcript& transcript,
                                                    const StepSink& steps) {
    TranscriptMatcher matcher(transcript);
    TranscriptListener listener(matcher);
    {
        Session session(api, {&listener}, steps);
        session.open();
        for (const AbiCall& call : transcript.calls_to_perform()) {
            if (session.stopped()) break;
            session.perform(call);
        }
    }
    matcher.finish();
    return matcher.mismatch();
}

}  // namespace marrowfinch::vesk

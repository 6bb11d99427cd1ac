// A session with a plugin: the runtime query that opens it, then call after
// call, each reply as it arrives. It tells its listeners what happened; what
// they make of it is theirs: `vesk-host run` prints it (run/reply_printer.h),
// a transcript holds it to the lines it shows (TranscriptListener).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "marrowfinch/host.h"
#include "models/abi_call.h"
#include "session/receiver_pair.h"
#include "session/step_sink.h"
#include "session/transcript.h"

namespace marrowfinch::vesk {

class SessionListener {
public:
    SessionListener() = default;
    SessionListener(const SessionListener&) = delete;
    SessionListener& operator=(const SessionListener&) = delete;
    SessionListener(SessionListener&&) = delete;
    SessionListener& operator=(SessionListener&&) = delete;
    virtual ~SessionListener() = default;

    // What PluginGetRuntime returned (nothing for a null pointer), at the
    // session's opening or for a later call.
    virtual void runtime(std::optional<std::string_view> identifier, bool opening) = 0;
    // A call as it is made; `inside` for one made from inside the callback.
    virtual void call(const AbiCall& call, bool inside) = 0;
    virtual void reply(CallbackChoice receiver, std::string_view name,
                       std::string_view payload) = 0;
    // Once true, the session makes no more calls and tells nothing more.
    [[nodiscard]] virtual bool stopped() const { return false; }
};

// Holds the session to a transcript; stops it at the first line that differs.
class TranscriptListener final : public SessionListener {
public:
    explicit TranscriptListener(TranscriptMatcher& matcher) : matcher_(matcher) {}

    void runtime(std::optional<std::string_view> identifier, bool opening) override;
    void call(const AbiCall& call, bool inside) override { matcher_.call_made(call, inside); }
    void reply(CallbackChoice receiver, std::string_view name, std::string_view payload) override {
        matcher_.reply(receiver, name, payload);
    }
    [[nodiscard]] bool stopped() const override { return matcher_.failed(); }

private:
    TranscriptMatcher& matcher_;
};

// Calls marked for the inside of the callback wait for the next reply.
class Session final : public CallExecutor {
public:
    // The listeners hear of each event in their order; `steps` hears of
    // each call before it is made.
    Session(const host::PluginEntryPoints& api, std::vector<SessionListener*> listeners,
            StepSink steps = {});
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) = delete;
    Session& operator=(Session&&) = delete;
    ~Session() override = default;

    [[nodiscard]] bool stopped() const;
    // The runtime query that opens every session.
    void open() { report_runtime(true); }

private:
    void receive(CallbackChoice receiver, std::string_view name, std::string_view payload);
    void report_runtime(bool opening);
    void make(const AbiCall& call) override;

    host::PluginEntryPoints api_;
    std::vector<SessionListener*> listeners_;
    StepSink steps_;
    ReceiverPair receivers_;
    int callback_depth_ = 0;
    std::size_t calls_made_ = 0;
};

// Makes the calls of `transcript` on a plugin in its just-loaded state, as
// `run --expect` does but printing nothing, and holds every line that comes
// back to it: the first place the session went otherwise, or nothing.
// `steps` hears "call N, DESCRIPTION" before each call is made.
std::optional<TranscriptMismatch> replay_transcript(const host::PluginEntryPoints& api,
                                                    const Transcript& transcript,
                                                    const StepSink& steps);

}  // namespace marrowfinch::vesk

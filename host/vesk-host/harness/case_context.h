// What a conformance case works with: the plugin's entry points behind
// helpers that place every text before an unreadable page, note each call as
// a step (so a crash can be pinned on it), record every reply and compare
// replies with what the case expects.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/case_result.h"
#include "harness/case_settings.h"
#include "harness/guarded_memory.h"
#include "harness/nested_call_watch.h"
#include "marrowfinch/host.h"
#include "models/abi_call.h"
#include "models/abi_model.h"
#include "session/receiver_pair.h"

namespace marrowfinch::vesk {

// The callbacks a case can register (A, B, or none for a null pointer);
// replies record which one got them.
using Receiver = CallbackChoice;
// How the cases write them; defined once here so that any number of case
// files can share one translation unit (the unity build).
inline constexpr Receiver A = Receiver::a;
inline constexpr Receiver B = Receiver::b;

struct Reply {
    Receiver receiver = Receiver::a;
    std::string name;
    std::string payload;
    bool name_was_null = false;
    bool payload_was_null = false;
    std::size_t payload_length = 0;         // as the plugin gave it, also when not copied
    const char* payload_address = nullptr;  // the plugin's bytes; valid inside the callback only

    // The reply as the plugin lends it to a callback: the name cut and a
    // payload left uncopied when longer than the checker keeps.
    static Reply copied(Receiver receiver, const host::LentReply& lent);
};

// A text as a case hands it to an entry point, raw (any address, any length,
// negative included), with the words a failure message names it by.
struct ArgumentText {
    const char* bytes;
    std::int32_t length;
    const char* description;
};

ExpectedReply ready_reply(Receiver receiver = Receiver::a);
ExpectedReply pong_reply(Receiver receiver = Receiver::a);
ExpectedReply stats_reply(std::uint64_t count, Receiver receiver = Receiver::a);
ExpectedReply echo_reply(std::string_view escaped_text, Receiver receiver = Receiver::a);

// Thrown by a case (never from inside a callback) to end it as failed.
struct CaseFailure {
    std::string message;
};

class CaseContext {
public:
    CaseContext(const host::PluginEntryPoints& api, StepSink steps, std::string library = {},
                CaseSettings settings = {});
    CaseContext(const CaseContext&) = delete;
    CaseContext& operator=(const CaseContext&) = delete;
    ~CaseContext();

    // The callbacks of the case running now (the innermost context): two
    // slots of the host library, one per receiver; null for none.
    static PluginCallback callback(Receiver receiver);

    // The entry points. Texts are copied before an unreadable page first.
    // A non-zero result is kept as a finding and fails the case at the next
    // expectation. Safe to call from inside a reply hook.
    void load(Receiver receiver) { load_raw("", 0, callback(receiver), "\"\", 0"); }
    void load_without_callback() { load_raw("", 0, nullptr, "\"\", 0"); }
    void load_raw(const char* config, std::int32_t config_length, PluginCallback receiver,
                  std::string_view description);
    void send(std::string_view name, std::string_view payload = {});
    void send_raw(const char* name, std::int32_t name_length, const char* payload,
                  std::int32_t payload_length, std::string_view description);
    // Sends without noting a step: for long runs of the same event.
    void send_quietly(std::string_view name, std::string_view payload = {});
    void set_callback(Receiver receiver);  // none as set_null_callback()
    void set_null_callback();
    void unload();
    const char* runtime();

    // Texts that end right before an unreadable page, for raw calls: one
    // slot for a name and one for a payload.
    const char* guarded_name(std::string_view bytes) { return guard_for(0).place(bytes); }
    const char* guarded_payload(std::string_view bytes) { return guard_for(1).place(bytes); }
    // An address that cannot be read at all.
    const char* unreadable() { return guard_for(0).unreadable(); }

    // Runs inside the callback, after the reply is recorded. Must not throw.
    void on_reply(std::function<void(const Reply&)> hook) { hook_ = std::move(hook); }

    // For reply hooks: a problem to report at the next expectation.
    void note(std::string finding) { findings_.push_back(std::move(finding)); }
    void step(std::string_view text);
    // For cases that make their calls on their own (from several threads,
    // or in a fresh copy of the process).
    [[nodiscard]] const host::PluginEntryPoints& entry_points() const { return api_; }
    [[nodiscard]] const std::string& library() const { return library_; }
    [[nodiscard]] const CaseSettings& settings() const { return settings_; }
    // Shown with the verdict, and lines shown below it.
    void set_case_note(std::string note) { note_ = std::move(note); }
    void add_case_detail(std::string line) { details_.push_back(std::move(line)); }
    [[nodiscard]] const std::string& case_note() const { return note_; }
    [[nodiscard]] const std::vector<std::string>& case_details() const { return details_; }
    // Ends the case as failed; findings noted so far are mentioned too.
    [[noreturn]] void fail(std::string message);
    // The replies recorded since the last expectation.
    [[nodiscard]] const std::vector<Reply>& peek_replies() const { return replies_; }
    std::vector<Reply> take_replies();
    // Fails unless the replies since the last expectation are exactly these.
    void expect_replies(const std::vector<ExpectedReply>& expected, std::string_view after);
    // Fails on anything noticed inside calls: non-zero results, replies
    // outside a call, floods.
    void check_findings();

private:
    void record(const Reply& reply);
    void send_described(std::string_view name, std::string_view payload,
                        std::string_view description);
    struct Depth;
    GuardedMemory& guard_for(int slot);
    GuardedMemory& lent_for(int slot);

    host::PluginEntryPoints api_;
    StepSink steps_;
    std::string library_;
    CaseSettings settings_;
    std::string note_;
    std::vector<std::string> details_;
    std::vector<Reply> replies_;
    std::vector<std::string> findings_;
    std::function<void(const Reply&)> hook_;
    ReceiverPair receivers_;
    CaseContext* outer_;  // a context made while another is current, restored after
    int calls_in_progress_ = 0;
    std::string outermost_call_;  // of the calls in progress, described as a step
    // Made at the first call from inside the callback, where watched.
    std::unique_ptr<NestedCallWatch> nested_watch_;
    bool flooded_ = false;
    // Two texts per nesting level, so an inner call never overwrites the
    // texts of the call it is nested in.
    std::vector<std::unique_ptr<GuardedMemory>> guards_;
    // The texts of send(): taken back once their call returns.
    std::vector<std::unique_ptr<GuardedMemory>> lent_;
};

// Describes a reply list on one line, payloads cut to a readable length.
std::string describe(const std::vector<Reply>& replies);

}  // namespace marrowfinch::vesk

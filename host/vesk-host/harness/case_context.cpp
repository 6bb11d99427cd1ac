/*
 * Drives a plugin's entry points for one conformance case and judges what comes back. The helpers
 * hold a Depth while in_plugin runs the entry point; replies made meanwhile come through
 * receivers_ into `record`, which stores them and runs the case's hook. The nesting count that
 * Depth keeps tells `record` whether a call is in progress and gives nested calls text slots of
 * their own. Problems seen during calls are collected in findings_ and turned into a CaseFailure
 * later, by check_findings, expect_replies or fail, so that nothing is thrown through the plugin's
 * frames.
 */
#include "harness/case_context.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "console/text_display.h"
#include "harness/case_settings.h"
#include "harness/heap_probe.h"
#include "models/known_replies.h"

namespace marrowfinch::vesk {
namespace {

// The case running in this process, whose callbacks CaseContext::callback
// names.
CaseContext* current_case = nullptr;

// Beyond these a plugin is flooding the host; the case fails and memory
// stays bounded.
constexpr std::size_t kMaxRepliesPerCase = 200000;
// 1 MiB. A longer name is cut to this, a longer payload is not copied at all and only its length
// is kept.
constexpr std::size_t kMaxCopiedLength = std::size_t{1} << 20U;

// Runs an entry point with the heap probe counting.
template <typename Call>
auto in_plugin(Call&& call) {
    // The scope lives until the call has returned, so the whole entry point is covered; the reply
    // callback switches to a scope of its own in between.
    const HeapProbeScope plugin_code(true);
    return std::forward<Call>(call)();
}

std::string receiver_label(Receiver receiver) { return receiver == Receiver::a ? "A" : "B"; }

std::string describe_one(const Reply& reply) {
    std::string text = receiver_label(reply.receiver) + "<-";
    text += reply.name_was_null ? "<null name>" : displayable_excerpt(reply.name, 32);
    text += ' ';
    if (reply.payload_was_null) {
        text += "<null payload pointer, length " + std::to_string(reply.payload_length) + ">";
    } else if (reply.payload_length > kMaxCopiedLength) {
        // Tested before the empty case, because an oversized payload was left uncopied and would
        // otherwise be shown as "".
        text += "<payload length " + std::to_string(reply.payload_length) + ">";
    } else if (reply.payload.empty()) {
        text += R"("")";
    } else {
        text += displayable_excerpt(reply.payload);
    }
    return text;
}

// Goes through `describe` so that both sides of a failure message have the same form and the same
// cuts.
std::string describe_expected(const std::vector<ExpectedReply>& expected) {
    std::vector<Reply> as_replies;
    as_replies.reserve(expected.size());
    for (const ExpectedReply& e : expected) {
        // Filled by position, so this line depends on the order of Reply's fields.
        as_replies.push_back(
            {e.receiver, e.name, e.payload, false, false, e.payload.size(), nullptr});
    }
    return describe(as_replies);
}

bool matches(const Reply& reply, const ExpectedReply& expected) {
    // The length is compared as well as the bytes: an uncopied oversized payload is stored as an
    // empty string and would otherwise match an expected empty one.
    return reply.receiver == expected.receiver && !reply.name_was_null && !reply.payload_was_null &&
           reply.name == expected.name && reply.payload_length == expected.payload.size() &&
           reply.payload == expected.payload;
}

// For one reply that differs only in its payload, where exactly.
std::string describe_payload_difference(const std::string& expected, const std::string& got) {
    // Ends as the length of the common prefix. When one text is a prefix of the other, that is the
    // shorter one's size, so `at` never exceeds either text and the substr below stays in range.
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    const auto window = [at](const std::string& text) {
        // Twelve bytes of shared context, then the difference: for at = 100 the window covers
        // bytes 88 to 127, or fewer where the text ends.
        const std::size_t from = at > 12 ? at - 12 : 0;
        return displayable(std::string_view(text).substr(from, 40));
    };
    return "payload of " + std::to_string(got.size()) + " bytes where " +
           std::to_string(expected.size()) + " were expected, first difference at byte " +
           std::to_string(at) + ": expected ..." + window(expected) + "..., got ..." + window(got) +
           "...";
}

}  // namespace

// A call from inside the callback is watched: one that never returns ends
// the case at once, named, rather than at the end of its time limit.
constexpr double kNestedCallShare = 0.1;
constexpr double kNestedCallSeconds = 1;

// Marks one call into the plugin as in progress for as long as it lives. It must be made before
// the entry point is entered and destroyed after it returns; text slots meant for the call have to
// be fetched before it, since it moves guard_for and lent_for on to the next pair.
struct CaseContext::Depth {
    Depth(CaseContext& context, std::string_view call) : context_(context) {
        if (context_.calls_in_progress_ == 0) {
            // Copied, because a later nested call names this one in its message.
            context_.outermost_call_.assign(call);
        } else if (NestedCallWatch::available()) {
            if (!context_.nested_watch_) {
                context_.nested_watch_ = std::make_unique<NestedCallWatch>(
                    std::chrono::duration<double>(time_limit_share(
                        context_.settings_, kNestedCallShare, kNestedCallSeconds)));
            }
            context_.nested_watch_->start(
                std::string(call) + ", called from inside the callback during " +
                context_.outermost_call_ + ", did not return within " +
                seconds_text(context_.nested_watch_->limit().count()) +
                ": the plugin waits on itself there, as when it holds a lock of its own while "
                "it calls the callback and the inner call takes it again; the callback may call "
                "any entry point, so release such a lock before calling the callback");
            // Lets the destructor finish the watch only if this Depth started it; an outermost
            // call leaves it alone.
            watched_ = true;
        }
        // Raised last, so the test above sees 0 for an outermost call, and a constructor that
        // throws leaves the count unchanged, as its destructor will not run.
        ++context_.calls_in_progress_;
    }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    ~Depth() {
        --context_.calls_in_progress_;
        if (watched_) context_.nested_watch_->finish();
    }

private:
    CaseContext& context_;
    bool watched_ = false;
};

ExpectedReply ready_reply(Receiver receiver) {
    return {receiver, std::string(kReadyName), std::string(kReadyPayload)};
}
ExpectedReply pong_reply(Receiver receiver) { return {receiver, std::string(kPongName), ""}; }
ExpectedReply stats_reply(std::uint64_t count, Receiver receiver) {
    return {receiver, std::string(kStatsName), stats_payload(count)};
}
ExpectedReply echo_reply(std::string_view escaped_text, Receiver receiver) {
    return {receiver, std::string(kEchoName), echo_payload(escaped_text)};
}

CaseContext::CaseContext(const host::PluginEntryPoints& api, StepSink steps, std::string library,
                         CaseSettings settings)
    : api_(api),
      steps_(std::move(steps)),
      library_(std::move(library)),
      settings_(std::move(settings)),
      receivers_([this](Receiver receiver, const host::LentReply& reply) {
          // Replies arrive while in_plugin has the probe counting; this turns it off so that the
          // copies made here are not put down to the plugin.
          const HeapProbeScope checker_code(false);
          record(Reply::copied(receiver, reply));
      }),
      outer_(current_case) {
    // outer_ has already saved the previous context, so contexts form a stack and must be
    // destroyed in the reverse order of their creation.
    current_case = this;
}

CaseContext::~CaseContext() { current_case = outer_; }

// Static, so it resolves through the innermost context rather than through the object it is called
// on; without any context the result is null.
PluginCallback CaseContext::callback(Receiver receiver) {
    if (current_case == nullptr) return nullptr;
    return current_case->receivers_.callback(receiver);
}

Reply Reply::copied(Receiver receiver, const host::LentReply& lent) {
    const host::RawText name = lent.raw_name();
    const host::RawText payload = lent.raw_payload();
    Reply reply;
    reply.receiver = receiver;
    reply.name_was_null = name.bytes == nullptr;
    reply.payload_was_null = payload.bytes == nullptr;
    reply.payload_length = payload.length;
    // Kept even when the payload is not copied, so a hook can look at the pointer itself.
    reply.payload_address = payload.bytes;
    if (name.bytes != nullptr)
        reply.name.assign(name.bytes, std::min<std::size_t>(name.length, kMaxCopiedLength));
    // Above the cap the payload stays empty while payload_length holds the real length;
    // describe_one and `matches` rely on that pair.
    if (payload.bytes != nullptr && payload.length <= kMaxCopiedLength) {
        reply.payload.assign(payload.bytes, payload.length);
    }
    return reply;
}

void CaseContext::record(const Reply& reply) {
    // After the first flood finding, further replies are dropped without another finding and
    // without running the hook.
    if (flooded_) return;
    if (replies_.size() >= kMaxRepliesPerCase) {
        flooded_ = true;
        findings_.push_back("the plugin sent more than " + std::to_string(kMaxRepliesPerCase) +
                            " replies");
        return;
    }
    // The count is zero only when no Depth is alive. The stray reply is still stored and still
    // reaches the hook.
    if (calls_in_progress_ == 0) {
        findings_.emplace_back("a reply arrived while no call into the plugin was in progress");
    }
    // Stored before the hook runs, so the hook sees it in peek_replies() and replies to calls made
    // by the hook follow it in order of arrival. The hook gets the caller's object, not the
    // vector's element, which such nested replies could move.
    replies_.push_back(reply);
    if (!hook_) return;
    // Unwinding through the plugin's frames is not an option.
    try {
        hook_(reply);
    } catch (const std::exception& error) {
        findings_.push_back(std::string("the reply hook failed: ") + error.what());
    }
}

// Two slots per nesting level: outside any call a case uses indices 0 and 1, inside the callback
// of one call 2 and 3. The vector holds pointers, so references handed out earlier stay valid when
// it grows.
GuardedMemory& CaseContext::guard_for(int slot) {
    const std::size_t index =
        (static_cast<std::size_t>(calls_in_progress_) * 2) + static_cast<std::size_t>(slot);
    while (guards_.size() <= index) guards_.push_back(std::make_unique<GuardedMemory>());
    return *guards_[index];
}

// The same numbering as guard_for, but a separate set, because send_described revokes these after
// its call while guarded texts stay with the case.
GuardedMemory& CaseContext::lent_for(int slot) {
    const std::size_t index =
        (static_cast<std::size_t>(calls_in_progress_) * 2) + static_cast<std::size_t>(slot);
    while (lent_.size() <= index) lent_.push_back(std::make_unique<GuardedMemory>(true));
    return *lent_[index];
}

void CaseContext::load_raw(const char* config, std::int32_t config_length, PluginCallback receiver,
                           std::string_view description) {
    std::string text = "PluginOnLoad(";
    text += description;
    // A pointer that is neither null nor callback A is labelled B without a further check.
    text += receiver == nullptr                 ? ", null)"
            : receiver == callback(Receiver::a) ? ", callback A)"
                                                : ", callback B)";
    step(text);
    const Depth depth(*this, text);
    const std::int32_t result =
        in_plugin([&] { return api_.on_load(config, config_length, receiver); });
    // Noted instead of thrown, since this call may itself come from a hook with plugin frames
    // beneath it.
    if (result != 0) findings_.push_back(text + " returned " + std::to_string(result));
}

namespace {

// Texts are cut to about 32 bytes, but the lengths printed are those of the full texts.
std::string describe_event(std::string_view name, std::string_view payload) {
    return R"(PluginOnEvent(")" + displayable_excerpt(name, 32) + R"(", )" +
           std::to_string(name.size()) + R"(, ")" + displayable_excerpt(payload, 32) + R"(", )" +
           std::to_string(payload.size()) + ")";
}

}  // namespace

void CaseContext::send(std::string_view name, std::string_view payload) {
    const std::string text = describe_event(name, payload);
    step(text);
    send_described(name, payload, text);
}

void CaseContext::send_quietly(std::string_view name, std::string_view payload) {
    // No step is noted, yet the description is still built: Depth needs it for the message about a
    // nested call that does not return.
    send_described(name, payload, describe_event(name, payload));
}

void CaseContext::send_described(std::string_view name, std::string_view payload,
                                 std::string_view description) {
    // Fetched before Depth raises the count, so they belong to the caller's level. A send from the
    // case uses slots 0 and 1, and one made by a hook during it uses 2 and 3, leaving the outer
    // texts in place.
    GuardedMemory& name_memory = lent_for(0);
    GuardedMemory& payload_memory = lent_for(1);
    const char* name_copy = name_memory.place(name);
    const char* payload_copy = payload_memory.place(payload);
    std::int32_t result = 0;
    {
        // The inner block ends the Depth, and with it any watch, as soon as the entry point
        // returns and before the memory is revoked.
        const Depth depth(*this, description);
        result = in_plugin([&] {
            return api_.on_event(name_copy, static_cast<std::int32_t>(name.size()), payload_copy,
                                 static_cast<std::int32_t>(payload.size()));
        });
    }
    // Lent for the call alone: a plugin that kept a pointer faults on it.
    name_memory.revoke();
    payload_memory.revoke();
    if (result != 0) {
        // Built from the caller's `name`, since the lent copy has just been revoked.
        findings_.push_back(R"(PluginOnEvent(")" + displayable_excerpt(name, 32) +
                            R"(") returned )" + std::to_string(result));
    }
}

// Pointers and lengths go to the plugin untouched, with no copy and no revocation; the caller must
// keep the texts alive for the call, and only `description` says what was passed.
void CaseContext::send_raw(const char* name, std::int32_t name_length, const char* payload,
                           std::int32_t payload_length, std::string_view description) {
    const std::string text = "PluginOnEvent(" + std::string(description) + ")";
    step(text);
    const Depth depth(*this, text);
    const std::int32_t result =
        in_plugin([&] { return api_.on_event(name, name_length, payload, payload_length); });
    if (result != 0) findings_.push_back(text + " returned " + std::to_string(result));
}

void CaseContext::set_callback(Receiver receiver) {
    if (receiver == Receiver::none) {
        set_null_callback();
        return;
    }
    const std::string text = "PluginSetCallback(callback " + receiver_label(receiver) + ")";
    step(text);
    const Depth depth(*this, text);
    in_plugin([&] { api_.set_callback(callback(receiver)); });
}

void CaseContext::set_null_callback() {
    step("PluginSetCallback(null)");
    const Depth depth(*this, "PluginSetCallback(null)");
    in_plugin([&] { api_.set_callback(nullptr); });
}

void CaseContext::unload() {
    step("PluginOnUnload()");
    const Depth depth(*this, "PluginOnUnload()");
    in_plugin([&] { api_.on_unload(); });
}

const char* CaseContext::runtime() {
    step("PluginGetRuntime()");
    const Depth depth(*this, "PluginGetRuntime()");
    // The plugin's own pointer, neither copied nor checked for null here.
    return in_plugin([&] { return api_.get_runtime(); });
}

void CaseContext::step(std::string_view text) {
    if (steps_) steps_(text);
}

void CaseContext::fail(std::string message) {
    // Adds only the first finding, so a problem noticed earlier is not hidden by the failure that
    // ends the case.
    if (!findings_.empty()) message += " (also: " + findings_.front() + ")";
    throw CaseFailure{std::move(message)};
}

// Leaves the list empty, so the next expectation starts from nothing.
std::vector<Reply> CaseContext::take_replies() { return std::exchange(replies_, {}); }

// Shows the first finding and counts the rest: three findings read as the first "(and 2 more
// findings)". The list is not cleared, so a second check would fail again.
void CaseContext::check_findings() {
    if (findings_.empty()) return;
    std::string message = findings_.front();
    if (findings_.size() > 1) {
        message += " (and " + std::to_string(findings_.size() - 1) + " more findings)";
    }
    throw CaseFailure{std::move(message)};
}

void CaseContext::expect_replies(const std::vector<ExpectedReply>& expected,
                                 std::string_view after) {
    // Findings come first: if there are any, the case ends here and the replies are neither
    // compared nor taken. Otherwise they are taken even when the comparison then fails.
    check_findings();
    const std::vector<Reply> got = take_replies();
    bool same = got.size() == expected.size();
    for (std::size_t i = 0; same && i < got.size(); ++i) same = matches(got[i], expected[i]);
    if (same) return;
    std::string message = "after " + std::string(after) + ": ";
    if (got.size() == expected.size()) {
        // Looks for the first reply that differs and tries to explain that one closely; `fail`
        // does not return, so each explanation ends the case.
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Reply& reply = got[i];
            const ExpectedReply& wanted = expected[i];
            if (matches(reply, wanted)) continue;
            // A length taken with sizeof, or strlen() + 1, hands over the
            // C string's NUL as a byte of the text.
            const std::string_view part = reply.name == wanted.name + '\0' ? "name" : "payload";
            // A three-letter name handed over with length 4 is caught here. For a payload the name
            // has to be right, so that an unrelated reply is not blamed on its terminator.
            if (reply.receiver == wanted.receiver &&
                (reply.name == wanted.name + '\0' ||
                 (reply.name == wanted.name && reply.payload == wanted.payload + '\0'))) {
                fail(message + "reply " + std::to_string(i + 1) + " (" + wanted.name + ")'s " +
                     std::string(part) +
                     " length counts the text's terminating NUL, as a byte of the text: give "
                     "the callback the length without it (strlen(), not sizeof); got [" +
                     describe(got) + "]");
            }
            // Pointing at a byte needs the real bytes, hence the tests for null and for uncopied
            // payloads. Expected payloads of 40 bytes or less fall through to the full lists
            // below.
            const bool only_payload_differs =
                reply.receiver == wanted.receiver && reply.name == wanted.name &&
                !reply.payload_was_null && reply.payload_length <= kMaxCopiedLength &&
                wanted.payload.size() > 40;
            if (only_payload_differs) {
                fail(message + "reply " + std::to_string(i + 1) + " (" + wanted.name + ") has a " +
                     describe_payload_difference(wanted.payload, reply.payload));
            }
            // The first difference had no closer explanation; later ones are not tried.
            break;
        }
    }
    // Reached directly when the number of replies differs, as no pairing is attempted then.
    fail(message + "expected [" + describe_expected(expected) + "], got [" + describe(got) + "]");
}

std::string describe(const std::vector<Reply>& replies) {
    std::string text;
    constexpr std::size_t kShown = 6;
    for (std::size_t i = 0; i < replies.size() && i < kShown; ++i) {
        if (i > 0) text += ", ";
        text += describe_one(replies[i]);
    }
    // The number is the total, not the remainder: ten replies show six and then "... (10
    // replies)".
    if (replies.size() > kShown) {
        text += ", ... (" + std::to_string(replies.size()) + " replies)";
    }
    return text.empty() ? "no reply" : text;
}

}  // namespace marrowfinch::vesk

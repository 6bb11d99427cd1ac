// One call into a plugin, as a script line of `vesk-host run` and a step of
// a random sequence describe it: which entry point, with which arguments;
// and the order in which calls are made, those held for the inside of the
// callback included.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowfinch::vesk {

// The two callbacks a host here can register, or none.
enum class CallbackChoice { none, a, b };

struct AbiCall {
    enum class Entry { get_runtime, on_load, on_event, on_unload, set_callback };
    Entry entry = Entry::on_event;
    CallbackChoice callback = CallbackChoice::a;  // on_load, set_callback
    std::string config;                           // on_load
    // on_event: each text is bytes (none for a null pointer) and the length
    // passed with them, which may be 0, negative, or less than the bytes.
    std::optional<std::string> name;
    std::int32_t name_length = 0;
    std::optional<std::string> payload;
    std::int32_t payload_length = 0;
    // Made from inside the callback, at the next reply that arrives.
    bool inside_callback = false;

    static AbiCall event(std::string name, std::string payload = {});
};

// The text a plugin reads: empty for a null pointer or a length of 0 or
// less, else the first `length` bytes.
std::string_view effective_text(const std::optional<std::string>& bytes, std::int32_t length);

// Makes calls in their order. A call marked inside_callback is held until
// the next reply arrives, then made from inside the callback that receives
// it (first held, first made). What making a call means is the deriving
// class's: `vesk-host run` prints and calls the plugin, the sequence runner
// calls it through a case context, the ABI model works out the replies.
class CallExecutor {
public:
    CallExecutor() = default;
    CallExecutor(const CallExecutor&) = delete;
    CallExecutor& operator=(const CallExecutor&) = delete;
    virtual ~CallExecutor() = default;

    // Makes `call` now, or holds it for the next reply.
    void perform(const AbiCall& call);

protected:
    // For each reply, from inside its callback once it is handled: makes the
    // first held call, if any.
    void reply_arrived();

private:
    virtual void make(const AbiCall& call) = 0;

    std::deque<AbiCall> held_;
};

}  // namespace marrowfinch::vesk

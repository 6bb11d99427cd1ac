// Drives the plugin's entry points with any sequence of calls, names,
// payloads and lengths, re-entering from inside the callback, and checks
// every reply against a model of the plugin's state and against the plain
// reference decoding of the echo rules.
//
// Input: a sequence of operations, each read byte by byte; a short input
// simply ends the sequence.
//   op % 8 == 0: PluginOnLoad    with callback choice (next byte % 3)
//   op % 8 == 1: PluginOnUnload
//   op % 8 == 2: PluginSetCallback with callback choice (next byte % 3)
//   otherwise:   PluginOnEvent: a name byte, a form byte, a 2-byte payload
//                length and the payload. Name byte % 8 picks ping, stats,
//                ui_message, ping with one byte more, an arbitrary name (a
//                length byte and the bytes), a null name with length 4, stats
//                with length -1, or ui_message. Form bits 0-1: the payload as
//                given, null with its length, its pointer with a negative
//                length, or with length 0; bit 2: the callback runs the next
//                operation from inside; bit 3: the payload is repeated up to
//                100 KB.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "echo/echo_paths.h"
#include "echo_reference.h"
#include "echo_text.h"
#include "plugin_api.h"
#include "support/emulated_avx512_writer.h"

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    std::string bytes(std::size_t count) {
        count = std::min(count, size_ - at_);
        std::string text(reinterpret_cast<const char*>(data_ + at_), count);
        at_ += count;
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "property violated: %s\n", what.c_str());
    std::abort();
}

void require(bool holds, const std::string& what) {
    if (!holds) fail(what);
}

enum Callback { kNone, kFirst, kSecond };

// One PluginOnEvent (or PluginOnLoad) in progress, innermost last: the reply
// it must produce, if any.
struct Call {
    std::string expected_name;
    std::string expected_payload;  // exact bytes
    std::string expected_message;  // the echo's "message" as parsed back
    bool reply_expected = false;
    bool replied = false;
    bool reenter = false;
};

struct Model {
    Input* input = nullptr;
    Callback callback = kNone;
    std::uint64_t count = 0;
    std::vector<Call> calls;
    int depth = 0;
};

Model model;

void run_operation();

void check_reply(Callback which, std::string_view name, std::string_view payload,
                 const char* payload_pointer) {
    require(!model.calls.empty(), "a reply outside any call");
    Call& call = model.calls.back();
    require(call.reply_expected, "a reply where none was due: " + std::string(name));
    require(!call.replied, "a second reply to one call");
    require(which == model.callback, "a reply to a callback that is not registered");
    require(payload_pointer != nullptr, "a null payload pointer");
    require(payload.size() <= MARROWFINCH_MAX_REPLY_LENGTH, "a reply longer than promised");
    require(name == call.expected_name,
            "reply " + std::string(name) + " where " + call.expected_name + " was due");
    call.replied = true;
    if (name == "stats_reply") {
        call.expected_payload = "{\"event_count\":" + std::to_string(model.count) + "}";
    }
    require(payload == call.expected_payload,
            "payload " + std::string(payload) + " where " + call.expected_payload + " was due");
    if (!payload.empty()) {
        nlohmann::json parsed;
        try {
            parsed = nlohmann::json::parse(payload);
        } catch (const nlohmann::json::exception& error) {
            fail("reply payload is not strict JSON: " + std::string(error.what()));
        }
        require(parsed.is_object() && parsed.size() == 1, "reply is not a one-member object");
        if (name == "echo") {
            require(parsed.at("message").get<std::string>() == call.expected_message,
                    "echo message differs from the reference decoding");
        }
    }
    if (call.reenter && model.depth < 4) {
        ++model.depth;
        run_operation();
        --model.depth;
    }
}

void first(const char* name, std::size_t name_length, const char* payload,
           std::size_t payload_length) {
    check_reply(kFirst, {name, name_length}, {payload, payload_length}, payload);
}
void second(const char* name, std::size_t name_length, const char* payload,
            std::size_t payload_length) {
    check_reply(kSecond, {name, name_length}, {payload, payload_length}, payload);
}

PluginCallback callback_for(Callback which) {
    if (which == kFirst) return &first;
    if (which == kSecond) return &second;
    return nullptr;
}

void run_load(Callback which) {
    model.callback = which;
    model.count = 0;
    Call call;
    call.expected_name = "ready";
    call.expected_payload = R"({"message":"marrowfinch plugin ready"})";
    call.reply_expected = which != kNone;
    model.calls.push_back(call);
    // A configuration the plugin must not read past.
    const auto config = std::make_unique<char[]>(3);
    require(PluginOnLoad(config.get(), 3, callback_for(which)) == 0,
            "PluginOnLoad returned non-zero");
    require(model.calls.back().replied == model.calls.back().reply_expected, "ready not sent");
    model.calls.pop_back();
}

// Each echo writer on its own, into a heap buffer of exactly the size it
// may use, so that AddressSanitizer catches a store past the contract and
// the portable path is held to the reference as well as the one in use.
void check_echo_writers(std::string_view payload, const std::string& expected) {
    static const std::vector<marrowfinch::EchoWriter> writers = [] {
        std::vector<marrowfinch::EchoWriter> available;
        for (const marrowfinch::EchoPath& path : marrowfinch::echo_paths()) {
            if (path.available()) available.push_back(path.write);
        }
#if defined(MARROWFINCH_HAVE_EMULATED_AVX512)
        if (marrowfinch::emulated_avx512_runs_here()) {
            available.push_back(&marrowfinch::write_echo_text_avx512_emulated);
        }
#endif
        return available;
    }();
    const auto input = std::make_unique<unsigned char[]>(payload.size());
    if (!payload.empty()) std::memcpy(input.get(), payload.data(), payload.size());
    for (const marrowfinch::EchoWriter writer : writers) {
        const auto out = std::make_unique<char[]>(marrowfinch::kEchoTextCapacity);
        const std::size_t written = writer(input.get(), payload.size(), out.get());
        require(std::string_view(out.get(), written) == expected,
                "an echo writer differs from the reference");
    }
}

void run_event(Input& input) {
    const std::uint8_t name_choice = input.byte() % 8;
    const std::uint8_t form = input.byte();
    std::size_t payload_length = input.byte();
    payload_length |= static_cast<std::size_t>(input.byte()) << 8;

    std::string name_bytes;
    int32_t name_length = 0;
    bool null_name = false;
    switch (name_choice) {
        case 0:
            name_bytes = "ping";
            break;
        case 1:
            name_bytes = "stats";
            break;
        case 2:
        case 7:
            name_bytes = "ui_message";
            break;
        case 3:
            name_bytes = "pingp";
            break;
        case 4:
            name_bytes = input.bytes(input.byte() % 16);
            break;
        case 5:
            null_name = true;
            break;
        case 6:
            name_bytes = "stats";
            break;
    }
    name_length = static_cast<int32_t>(name_bytes.size());
    if (name_choice == 5) name_length = 4;
    if (name_choice == 6) name_length = -1;

    std::string payload = input.bytes(payload_length);
    if ((form & 8) != 0 && !payload.empty()) {
        while (payload.size() < 100 * 1024) payload += payload;
    }
    // Exactly sized copies, so that AddressSanitizer sees any read past them.
    const auto name_copy = std::make_unique<char[]>(name_bytes.size());
    std::memcpy(name_copy.get(), name_bytes.data(), name_bytes.size());
    const auto payload_copy = std::make_unique<char[]>(payload.size());
    std::memcpy(payload_copy.get(), payload.data(), payload.size());
    const char* payload_pointer = payload_copy.get();
    auto payload_argument = static_cast<int32_t>(payload.size());
    std::string_view seen_payload = payload;
    switch (form & 3) {
        case 1:
            payload_pointer = nullptr;
            seen_payload = {};
            break;
        case 2:
            payload_argument = -1 - payload_argument;
            seen_payload = {};
            break;
        case 3:
            payload_argument = 0;
            seen_payload = {};
            break;
        default:
            break;
    }
    const std::string_view seen_name =
        null_name || name_length <= 0
            ? std::string_view{}
            : std::string_view(name_bytes.data(), static_cast<std::size_t>(name_length));

    Call call;
    call.reenter = (form & 4) != 0;
    if (seen_name == "ping") {
        call.expected_name = "pong";
    } else if (seen_name == "stats") {
        call.expected_name = "stats_reply";
    } else if (seen_name == "ui_message") {
        call.expected_name = "echo";
        const std::string decoded = marrowfinch::vesk::reference_echo_decoded(seen_payload);
        call.expected_payload = R"({"message":"echo from Vesk: )" +
                                marrowfinch::vesk::reference_json_escaped(decoded) + "\"}";
        call.expected_message = "echo from Vesk: " + decoded;
        check_echo_writers(seen_payload, marrowfinch::vesk::reference_json_escaped(decoded));
    }
    call.reply_expected = !call.expected_name.empty() && model.callback != kNone;
    model.calls.push_back(call);
    ++model.count;
    const int32_t result = PluginOnEvent(null_name ? nullptr : name_copy.get(), name_length,
                                         payload_pointer, payload_argument);
    require(result == 0, "PluginOnEvent returned non-zero");
    require(model.calls.back().replied == model.calls.back().reply_expected,
            "a reply that was due did not come");
    model.calls.pop_back();
}

void run_operation() {
    Input& input = *model.input;
    if (input.empty()) return;
    const std::uint8_t op = input.byte() % 8;
    switch (op) {
        case 0:
            run_load(static_cast<Callback>(input.byte() % 3));
            break;
        case 1:
            PluginOnUnload();
            model.callback = kNone;
            model.count = 0;
            break;
        case 2: {
            const auto which = static_cast<Callback>(input.byte() % 3);
            PluginSetCallback(which == kNone ? nullptr : callback_for(which));
            model.callback = which;
            break;
        }
        default:
            run_event(input);
            break;
    }
    require(std::strcmp(PluginGetRuntime(), "vesk") == 0, "runtime identifier changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    model = Model{};
    model.input = &input;
    // Every input starts from the state a fresh load leaves.
    PluginOnUnload();
    while (!input.empty()) run_operation();
    return 0;
}

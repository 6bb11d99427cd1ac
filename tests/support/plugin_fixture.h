// A GoogleTest fixture that loads the built plugin by path, as a host does,
// with a fresh library (and so a fresh state) for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "marrowfinch/host.h"
#include "session/receiver_pair.h"

namespace marrowfinch::testing {

struct Reply {
    std::string name;
    std::string payload;
    bool payload_pointer_was_null = false;

    bool operator==(const Reply&) const = default;
};

inline std::string plugin_path() {
    if (const char* override_path = std::getenv("MARROWFINCH_PLUGIN")) return override_path;
    return MARROWFINCH_PLUGIN_PATH;
}

// Records the replies that reach either of its two callbacks, the
// checker's pair of receivers.
class ReplyRecorder {
public:
    ReplyRecorder()
        : receivers_([this](vesk::CallbackChoice receiver, const host::LentReply& reply) {
              record(receiver == vesk::CallbackChoice::a ? 0 : 1, reply);
          }) {}
    ReplyRecorder(const ReplyRecorder&) = delete;
    ReplyRecorder& operator=(const ReplyRecorder&) = delete;
    ReplyRecorder(ReplyRecorder&&) = delete;
    ReplyRecorder& operator=(ReplyRecorder&&) = delete;
    ~ReplyRecorder() = default;

    [[nodiscard]] PluginCallback first() const {
        return receivers_.callback(vesk::CallbackChoice::a);
    }
    [[nodiscard]] PluginCallback second() const {
        return receivers_.callback(vesk::CallbackChoice::b);
    }

    std::vector<Reply> received[2];
    // Runs inside the callback, after the reply is recorded.
    std::function<void(const Reply&)> on_reply;

private:
    void record(int which, const host::LentReply& lent) {
        const Reply reply{std::string(lent.name()), std::string(lent.payload()),
                          lent.raw_payload().bytes == nullptr};
        received[which].push_back(reply);
        if (on_reply) on_reply(reply);
    }
    vesk::ReceiverPair receivers_;
};

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::OpenResult opened;
        ASSERT_TRUE(library_.open(plugin_path(), opened)) << opened.message;
        api_ = library_.entry_points();
    }

    // The host's side of the conversation, with lengths taken from the texts.
    int32_t load() { return load(recorder_.first()); }
    int32_t load(PluginCallback callback) { return api_.on_load("", 0, callback); }
    int32_t send(std::string_view name, std::string_view payload = {}) {
        return api_.on_event(name.data(), static_cast<int32_t>(name.size()), payload.data(),
                             static_cast<int32_t>(payload.size()));
    }
    const std::vector<Reply>& replies() const { return recorder_.received[0]; }

    // The library and its entry points alone, with no Plugin around them.
    host::detail::PluginLibrary library_;
    host::PluginEntryPoints api_;
    ReplyRecorder recorder_;
};

inline Reply ready_reply() { return {"ready", R"({"message":"marrowfinch plugin ready"})"}; }
inline Reply pong_reply() { return {"pong", ""}; }
inline Reply stats_reply(std::string_view digits) {
    return {"stats_reply", std::string(R"({"event_count":)") + std::string(digits) + "}"};
}

}  // namespace marrowfinch::testing

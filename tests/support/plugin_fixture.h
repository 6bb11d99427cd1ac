// A GoogleTest fixture that loads the built plugin by path, as a host does,
// with a fresh library (and so a fresh state) for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_library.h"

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

// Callbacks are plain C function pointers without a context argument, so the
// replies go to whichever recorder is active.
class ReplyRecorder {
public:
    ReplyRecorder() { active() = this; }
    ~ReplyRecorder() { active() = nullptr; }
    ReplyRecorder(const ReplyRecorder&) = delete;
    ReplyRecorder& operator=(const ReplyRecorder&) = delete;

    static void first(const char* name, std::size_t name_length, const char* payload,
                      std::size_t payload_length) {
        if (active() != nullptr) active()->record(0, name, name_length, payload, payload_length);
    }
    static void second(const char* name, std::size_t name_length, const char* payload,
                       std::size_t payload_length) {
        if (active() != nullptr) active()->record(1, name, name_length, payload, payload_length);
    }

    std::vector<Reply> received[2];
    // Runs inside the callback, after the reply is recorded.
    std::function<void(const Reply&)> on_reply;

private:
    static ReplyRecorder*& active() {
        static ReplyRecorder* current = nullptr;
        return current;
    }
    void record(int which, const char* name, std::size_t name_length, const char* payload,
                std::size_t payload_length) {
        Reply reply{std::string(name, name_length),
                    payload == nullptr ? std::string() : std::string(payload, payload_length),
                    payload == nullptr};
        received[which].push_back(reply);
        if (on_reply) on_reply(reply);
    }
};

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(library_.open(plugin_path(), error)) << error;
        api_ = library_.entry_points();
    }

    // The host's side of the conversation, with lengths taken from the texts.
    int32_t load(PluginCallback callback = &ReplyRecorder::first) {
        return api_.on_load("", 0, callback);
    }
    int32_t send(std::string_view name, std::string_view payload = {}) {
        return api_.on_event(name.data(), static_cast<int32_t>(name.size()), payload.data(),
                             static_cast<int32_t>(payload.size()));
    }
    const std::vector<Reply>& replies() const { return recorder_.received[0]; }

    host::PluginLibrary library_;
    host::PluginEntryPoints api_;
    ReplyRecorder recorder_;
};

inline Reply ready_reply() { return {"ready", R"({"message":"marrowfinch plugin ready"})"}; }
inline Reply pong_reply() { return {"pong", ""}; }
inline Reply stats_reply(std::string_view digits) {
    return {"stats_reply", std::string(R"({"event_count":)") + std::string(digits) + "}"};
}

}  // namespace marrowfinch::testing

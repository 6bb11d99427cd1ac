// No entry point touches the heap, for any event and any payload size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/heap_probe.h"
#include "marrowfinch/host.h"

namespace marrowfinch::testing {
namespace {

using vesk::heap_allocations_by_plugin;
using vesk::heap_releases_by_plugin;
using vesk::HeapProbeScope;

// Every call to malloc, calloc, realloc and free (the global operators new
// and delete go through them) made by `code`.
template <typename Code>
std::uint64_t heap_calls_during(Code&& code) {
    const std::uint64_t before = heap_allocations_by_plugin() + heap_releases_by_plugin();
    {
        const HeapProbeScope counting(true);
        std::forward<Code>(code)();
    }
    return heap_allocations_by_plugin() + heap_releases_by_plugin() - before;
}

// The callback keeps what it is given in fixed storage: it must not allocate
// either, or it would be counted against the plugin.
char last_reply[MARROWFINCH_MAX_REPLY_LENGTH];
std::size_t last_reply_length = 0;
int replies = 0;

void record(const host::LentReply& reply) {
    std::memcpy(last_reply, reply.payload().data(), reply.payload().size());
    last_reply_length = reply.payload().size();
    ++replies;
}

class NoHeap : public ::testing::Test {
protected:
    void SetUp() override {
        host::OpenResult opened;
        ASSERT_TRUE(library_.open(MARROWFINCH_PLUGIN_PATH, opened)) << opened.message;
        api_ = library_.entry_points();
        // Taken before counting starts: a reply through the slot must not
        // allocate either.
        slot_ = host::CallbackSlot::take(&record);
        ASSERT_TRUE(slot_);
        callback_ = slot_->callback();
    }
    // The library and its entry points alone, with no Plugin around them.
    host::detail::PluginLibrary library_;
    host::PluginEntryPoints api_;
    std::optional<host::CallbackSlot> slot_;
    PluginCallback callback_ = nullptr;
};

TEST(CountingAllocator, SeesAllocationsMadeWhileCounting) {
    ASSERT_TRUE(vesk::heap_probe_available());
    EXPECT_GE(heap_calls_during([] {
                  auto* text = new std::string(100, 'x');
                  delete text;
              }),
              2U);
}

TEST_F(NoHeap, NoEntryPointAllocatesForAnyEventOrPayload) {
    const std::size_t kLarge = 100 * 1024;
    std::string mixed;
    while (mixed.size() < kLarge) mixed += "h\xC3\xA9llo \"w\\\n\x01 \xE2\x82\xAC";
    const std::vector<std::string> payloads = {"",
                                               "Hello",
                                               std::string(kLarge, 'a'),
                                               std::string(kLarge, '\x01'),
                                               mixed,
                                               std::string(kLarge, '\xFF')};
    const std::vector<std::string> names = {"ping", "stats", "ui_message", "unknown", ""};

    const std::uint64_t heap_calls = heap_calls_during([&] {
        api_.get_runtime();
        api_.on_load(nullptr, 0, callback_);
        api_.on_load("{}", 2, callback_);
        for (const std::string& name : names) {
            for (const std::string& payload : payloads) {
                api_.on_event(name.data(), static_cast<int32_t>(name.size()), payload.data(),
                              static_cast<int32_t>(payload.size()));
            }
            api_.on_event(name.data(), static_cast<int32_t>(name.size()), nullptr, 5);
        }
        api_.set_callback(nullptr);
        api_.on_event("ping", 4, nullptr, 0);
        api_.set_callback(callback_);
        api_.on_unload();
    });

    EXPECT_EQ(heap_calls, 0U);
    // ready twice, then 7 replies for each of the three known names.
    EXPECT_EQ(replies, 2 + 3 * 7);
}

}  // namespace
}  // namespace marrowfinch::testing

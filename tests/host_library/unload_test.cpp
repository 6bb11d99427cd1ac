// What becomes of a library at unload: unmapped, kept mapped on request
// (so that a plugin's thread left running cannot crash the host), or
// refused by the loader, and each of these told to the host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host_library_support.h"
#include "marrowfinch/host.h"

namespace marrowfinch::testing {
namespace {

using host::Plugin;
using host::UnmapState;

// The lingering thread calls into the library every millisecond; a tenth
// of a second gives it a hundred chances to run code that is gone.
void let_the_thread_run() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

TEST(PluginUnload, SaysWhatBecameOfTheLibrary) {
    {
        host::OpenResult opened = Plugin::open(MARROWFINCH_PLUGIN_PATH);
        ASSERT_TRUE(opened) << opened.message;
        EXPECT_EQ(host::to_string(opened.plugin->unload_status().state), "mapped");
        const host::UnloadStatus status = opened.plugin->unload();
        EXPECT_EQ(host::to_string(status.state), "unmapped");
        EXPECT_TRUE(status);
        EXPECT_EQ(host::to_string(opened.plugin->unload_status().state), "unmapped");
    }
    {
        // From inside a reply the library is let go of once the call returns.
        host::OpenResult opened = Plugin::open(MARROWFINCH_PLUGIN_PATH);
        ASSERT_TRUE(opened) << opened.message;
        Plugin& plugin = *opened.plugin;
        UnmapState inside = UnmapState::failed;
        plugin.load([&](const host::LentReply& reply) {
            if (reply.name() == "pong") inside = plugin.unload().state;
        });
        plugin.send("ping");
        EXPECT_EQ(host::to_string(inside), "mapped");
        EXPECT_EQ(host::to_string(plugin.unload_status().state), "unmapped");
    }
}

TEST(PluginUnload, ALoaderThatWillNotLetGoIsReported) {
    host::detail::UnloadLibraryFunction& unmap = host::detail::unload_library_function();
    const host::detail::UnloadLibraryFunction real = unmap;
    unmap = [](void* /*handle*/, host::detail::LoaderError& error) {
        error.text = "refused for the test";
        error.code = std::make_error_code(std::errc::device_or_resource_busy);
        return false;
    };
    host::OpenResult opened = Plugin::open(MARROWFINCH_PLUGIN_PATH);
    ASSERT_TRUE(opened) << opened.message;
    const host::UnloadStatus status = opened.plugin->unload();
    unmap = real;
    EXPECT_FALSE(status);
    EXPECT_EQ(host::to_string(status.state), "failed");
    EXPECT_EQ(status.message,
              std::string("cannot unload ") + MARROWFINCH_PLUGIN_PATH + ": refused for the test");
    EXPECT_EQ(status.native_error, std::errc::device_or_resource_busy);
    EXPECT_EQ(host::to_string(opened.plugin->unload_status().state), "failed");
    EXPECT_FALSE(opened.plugin->is_open());
    // Unloaded all the same: the file opens again.
    EXPECT_TRUE(Plugin::open(MARROWFINCH_PLUGIN_PATH));
}

// Unloaded by one thread while another is in a call: `mapped` (which is no
// failure) until that call returns, then what the loader did, for each of
// the three ends. A copy each, as the last two stay mapped for good.
TEST(PluginUnload, WhileAnotherThreadIsInACallSaysMappedUntilItReturns) {
    struct Case {
        bool keep_mapped;
        bool refused;
        UnmapState after;
    };
    const std::string folder = work_folder("unload_during_call");
    int copy = 0;
    for (const Case& c :
         {Case{false, false, UnmapState::unmapped}, Case{true, false, UnmapState::kept_mapped},
          Case{false, true, UnmapState::failed}}) {
        const std::string path =
            copy_plugin(folder, "copy" + std::to_string(copy++) + kLibrarySuffix);
        host::detail::UnloadLibraryFunction& unmap = host::detail::unload_library_function();
        const host::detail::UnloadLibraryFunction real = unmap;
        if (c.refused) {
            unmap = [](void* /*handle*/, host::detail::LoaderError& error) {
                error.text = "refused for the test";
                return false;
            };
        }
        host::OpenResult opened = Plugin::open(path, {c.keep_mapped});
        ASSERT_TRUE(opened) << opened.message;
        Plugin& plugin = *opened.plugin;
        std::atomic<bool> inside{false};
        std::atomic<bool> go_on{false};
        plugin.load([&](const host::LentReply& reply) {
            if (reply.name() != "pong") return;
            inside.store(true);
            while (!go_on.load()) std::this_thread::yield();
        });
        std::thread caller([&] { plugin.send("ping"); });
        while (!inside.load()) std::this_thread::yield();
        const host::UnloadStatus status = plugin.unload();
        EXPECT_EQ(host::to_string(status.state), "mapped");
        EXPECT_TRUE(status) << "an unload that waits is no failure";
        EXPECT_EQ(host::to_string(plugin.unload_status().state), "mapped");
        EXPECT_FALSE(plugin.is_open());
        go_on.store(true);
        caller.join();
        unmap = real;
        const host::UnloadStatus settled = plugin.unload_status();
        EXPECT_EQ(host::to_string(settled.state), host::to_string(c.after));
        EXPECT_EQ(static_cast<bool>(settled), !c.refused);
    }
}

TEST(PluginUnload, KeptMappedALingeringThreadCannotCrashTheHost) {
    host::OpenResult opened = Plugin::open(fixture("lingering_thread"), {/*keep_mapped=*/true});
    ASSERT_TRUE(opened) << opened.message;
    const PluginOnLoadFn on_load = opened.plugin->entry_points().on_load;
    ASSERT_TRUE(opened.plugin->load({}));
    const host::UnloadStatus status = opened.plugin->unload();
    EXPECT_EQ(host::to_string(status.state), "kept_mapped");
    EXPECT_TRUE(status);
    let_the_thread_run();
    opened.plugin.reset();
    let_the_thread_run();

    // Opened again, it is the same mapping: the same code at the same place.
    host::OpenResult again = Plugin::open(fixture("lingering_thread"));
    ASSERT_TRUE(again) << again.message;
    EXPECT_EQ(again.plugin->entry_points().on_load, on_load);
    again.plugin.reset();
    let_the_thread_run();
}

// The same plugin without the option, in a child process: unmapped, the
// thread's next call into the library's code crashes that process.
TEST(PluginUnloadDeathTest, UnmappedALingeringThreadCrashesTheHost) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            host::OpenResult opened = Plugin::open(fixture("lingering_thread"));
            if (!opened || !opened.plugin->load({})) std::exit(0);
            if (opened.plugin->unload().state != UnmapState::unmapped) std::exit(0);
            // Far longer than the crash takes; the process ending well here
            // fails the test.
            std::this_thread::sleep_for(std::chrono::seconds(20));
        },
        "");
}

}  // namespace
}  // namespace marrowfinch::testing

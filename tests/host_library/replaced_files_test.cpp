// A plugin's file replaced while it is loaded: by a rename (an update), which
// makes the path name another file that opens as a plugin of its own; or in
// place, which a kept mapping is never handed out for again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "host_library_support.h"
#include "marrowfinch/host.h"

namespace marrowfinch::testing {
namespace {

using host::OpenError;
using host::Plugin;

// Loads the plugin with a handler that keeps the last count it replies.
void load_counting(Plugin& plugin, std::string& count) {
    plugin.load([&count](const host::LentReply& reply) {
        if (reply.name() == "stats_reply") count = reply.payload();
    });
}

TEST(ReplacedPluginFile, IsKnownByItsFileNotItsPath) {
    const std::string folder = work_folder("replaced_by_rename");
    const std::string path = copy_plugin(folder, std::string("plugin") + kLibrarySuffix);
    host::OpenResult first = Plugin::open(path);
    ASSERT_TRUE(first) << first.message;
    std::string first_count;
    load_counting(*first.plugin, first_count);
    first.plugin->send("ping");

#if !defined(_WIN32)
    // Another name for the same file is the same library.
    const std::string link = folder + kSeparator + "link" + kLibrarySuffix;
    std::filesystem::create_hard_link(native(path), native(link));
    EXPECT_EQ(Plugin::open(link).error, OpenError::already_open);
#endif

    // An update by rename: the path names a new file, which opens as a
    // library of its own.
    const std::string update = copy_plugin(folder, std::string("update") + kLibrarySuffix);
#if defined(_WIN32)
    // A mapped DLL cannot be replaced, only renamed: it goes aside first.
    std::filesystem::rename(native(path), native(folder + kSeparator + "old" + kLibrarySuffix));
    std::filesystem::rename(native(update), native(path));
    // The loader finds a DLL again by its path, and would give the old one
    // mapped there: refused until that one goes.
    const host::OpenResult refused = Plugin::open(path);
    EXPECT_EQ(refused.error, OpenError::not_loadable) << refused.message;
    EXPECT_NE(refused.reason.find("mapped from an earlier file at this path"), std::string::npos)
        << refused.reason;
    first.plugin->send("stats");
    EXPECT_EQ(first_count, R"({"event_count":2})");
    first.plugin.reset();
    host::OpenResult second = Plugin::open(path);
    ASSERT_TRUE(second) << second.message;
#else
    std::filesystem::rename(native(update), native(path));
    host::OpenResult second = Plugin::open(path);
    ASSERT_TRUE(second) << second.message;
    // Beside the old one, still open, with a count of its own.
    EXPECT_NE(second.plugin->entry_points().on_event, first.plugin->entry_points().on_event);
    first.plugin->send("stats");
    EXPECT_EQ(first_count, R"({"event_count":2})");
#endif
    std::string second_count;
    load_counting(*second.plugin, second_count);
    second.plugin->send("stats");
    EXPECT_EQ(second_count, R"({"event_count":1})");
}

#if !defined(_WIN32)
// Windows refuses to write a mapped library; elsewhere the loader would hand
// back the kept mapping, whose pages now come from the new bytes.
TEST(ReplacedPluginFile, WrittenInPlaceIsNotHandedItsKeptMapping) {
    const std::string folder = work_folder("replaced_in_place");
    const std::string path = copy_plugin(folder, std::string("plugin") + kLibrarySuffix);
    host::OpenResult kept = Plugin::open(path, {/*keep_mapped=*/true});
    ASSERT_TRUE(kept) << kept.message;
    kept.plugin->unload();
    // Written in place: one byte more at its end, which leaves the mapped
    // bytes as they were (a cp over it would change them under this very
    // process, and crash it at exit), yet changes the file's size.
    std::ofstream(native(path), std::ios::binary | std::ios::app) << '\0';
    const host::OpenResult again = Plugin::open(path);
    EXPECT_EQ(again.error, OpenError::not_loadable) << again.message;
    EXPECT_NE(again.reason.find("written in place since it was mapped"), std::string::npos)
        << again.reason;
}
#endif

}  // namespace
}  // namespace marrowfinch::testing

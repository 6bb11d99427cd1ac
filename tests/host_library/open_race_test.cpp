// Plugin::open against a path that is swapped while it opens: between a
// plugin and a library that lacks an entry point and has code that runs at
// load, each put in place by a rename, as an update does. The file that was
// checked is the file that is loaded, so the second library's code never
// runs, however the renames fall.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <fcntl.h>
#include <stdio.h>
#endif

#include "host_library_support.h"
#include "marrowfinch/host.h"

namespace marrowfinch::testing {
namespace {

// Opens that load the plugin, each a chance for the other library to be
// mapped in its place. Each load under Wine takes far longer, and a rename
// onto a file that is open or mapped fails there, so fewer swaps land.
#if defined(_WIN32)
constexpr int kLoads = 30;
#else
constexpr int kLoads = 1000;
#endif

TEST(PluginOpenRace, ALibrarySwappedInDuringTheCheckNeverRuns) {
    const std::string folder = work_folder("open_race");
    const std::string plugin = copy_plugin(folder, std::string("plugin") + kLibrarySuffix);
    const std::string lacking = folder + kSeparator + "lacking" + kLibrarySuffix;
    std::filesystem::copy_file(native(fixture("marks_load_for_race")), native(lacking));
    const std::string target = folder + kSeparator + "target" + kLibrarySuffix;
    const std::string staged = folder + kSeparator + "staged" + kLibrarySuffix;
    const std::filesystem::path mark =
        native(std::string(MARK_DIR) + kSeparator + "marks_load_for_race.mark");
    std::filesystem::remove(mark);
    std::filesystem::copy_file(native(plugin), native(target));

    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
#if defined(__linux__)
        // One call per swap, so that the path changes as often as it can.
        std::filesystem::copy_file(native(lacking), native(staged));
        while (!done.load()) {
            ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
            swaps.fetch_add(1);
        }
#else
        // Copies, not links: Windows keeps a file that is open without
        // FILE_SHARE_DELETE from losing any of its names.
        for (bool good = false; !done.load(); good = !good) {
            std::error_code ignored;
            std::filesystem::copy_file(native(good ? plugin : lacking), native(staged),
                                       std::filesystem::copy_options::overwrite_existing, ignored);
            std::filesystem::rename(native(staged), native(target), ignored);
            swaps.fetch_add(1);
        }
#endif
    });
    int opened = 0;
    int refused = 0;
    while (swaps.load() == 0) std::this_thread::yield();
    for (int i = 0; opened < kLoads && i < 20 * kLoads && !std::filesystem::exists(mark); ++i) {
#if defined(_WIN32)
        // While open is checking the file, no rename can land: a pause
        // lets the swapper's through.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
#endif
        const host::OpenResult result = host::Plugin::open(target);
        if (result) {
            ++opened;
            EXPECT_EQ(result.plugin->runtime(), "vesk");
        } else if (result.error == host::OpenError::missing_entry_point) {
            ++refused;
#if defined(_WIN32)
        } else if (result.error == host::OpenError::unreadable) {
            // Met while a rename held it: a sharing violation.
#endif
        } else {
            ADD_FAILURE() << result.message;
        }
    }
    done.store(true);
    swapper.join();
    EXPECT_FALSE(std::filesystem::exists(mark))
        << "the lacking library's code ran, after " << opened << " opens and " << refused
        << " refusals";
    // Both files were met, or the swaps raced nothing.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace marrowfinch::testing

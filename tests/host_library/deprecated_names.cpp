// A host written against the earlier release's names: PluginLibrary and its
// open(path, message), which gave an OpenStatus. It still compiles and
// works; the compiler warns of each name (see deprecated_names_warn in
// CMakeLists.txt), which this file silences, as a host that has seen the
// warning may for a while.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
#include <gtest/gtest.h>

#include <string>

#include "host_library_support.h"
#include "marrowfinch/host.h"

namespace marrowfinch::testing {
namespace {

TEST(DeprecatedNames, TheEarlierReleasesOpenStillWorks) {
    host::PluginLibrary library;
    std::string message;
    const host::OpenStatus opened = library.open(MARROWFINCH_PLUGIN_PATH, message);
    ASSERT_TRUE(opened) << message;
    EXPECT_EQ(std::string(library.entry_points().get_runtime()), "vesk");
    const host::OpenStatus lacking = library.open(fixture("missing_set_callback"), message);
    EXPECT_EQ(lacking.error, host::OpenError::missing_entry_point);
    EXPECT_NE(message.find("PluginSetCallback"), std::string::npos) << message;
    EXPECT_FALSE(library.is_open());
}

}  // namespace
}  // namespace marrowfinch::testing

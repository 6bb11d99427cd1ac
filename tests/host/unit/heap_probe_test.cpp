// The heap probe counts the plugin's own calls: a scope for the checker's
// callback inside the plugin's stops the count, and its end starts it again.
#include "harness/heap_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace marrowfinch::vesk {
namespace {

// Through a volatile pointer, so that the compiler keeps the pair of calls.
void allocate_and_release() {
    void* volatile memory = std::malloc(16);
    std::free(memory);
}

TEST(HeapProbe, CountsThePluginsCallsAroundACallbackInsideIt) {
    if (!heap_probe_available()) GTEST_SKIP() << "no heap probe in this build";
    const std::uint64_t allocations = heap_allocations_by_plugin();
    const std::uint64_t releases = heap_releases_by_plugin();
    allocate_and_release();
    {
        const HeapProbeScope plugin(true);
        {
            const HeapProbeScope callback(false);
            allocate_and_release();
            {
                const HeapProbeScope nested_call(true);
                allocate_and_release();
            }
            allocate_and_release();
        }
        allocate_and_release();
    }
    allocate_and_release();
    EXPECT_EQ(heap_allocations_by_plugin() - allocations, 2U);
    EXPECT_EQ(heap_releases_by_plugin() - releases, 2U);
}

}  // namespace
}  // namespace marrowfinch::vesk

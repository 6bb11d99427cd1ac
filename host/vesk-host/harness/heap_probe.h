// Counts heap calls made by the plugin's own code: only while an entry point
// runs, and not while the checker's callback runs inside it. Available where
// the C library lets the executable stand in for malloc (glibc), and on
// Windows, where the plugin's imports of the allocation functions are
// pointed at counting ones (platform/heap_watch.h). The checker's heap case
// and the plugin's no-heap test both count with it.
#pragma once

#include <cstdint>

namespace marrowfinch::vesk {

bool heap_probe_available();
// Why the heap cannot be watched in this build; empty where it can.
const char* heap_probe_unavailable_reason();
// Once the library holding `address_in_plugin` is loaded: makes its heap
// calls reach the count where that takes more than the executable's own
// malloc. False, and heap_probe_watching() false, when that failed.
bool watch_heap_of_plugin(const void* address_in_plugin);
bool heap_probe_watching();
void note_heap_allocation() noexcept;
void note_heap_release() noexcept;
// Calls to malloc, calloc and realloc while counting.
std::uint64_t heap_allocations_by_plugin();
// Calls to free with memory to release while counting.
std::uint64_t heap_releases_by_plugin();

// Counting on (entering the plugin) or off (entering the checker's
// callback) for the life of the scope; scopes nest.
class HeapProbeScope {
public:
    explicit HeapProbeScope(bool inside_plugin);
    HeapProbeScope(const HeapProbeScope&) = delete;
    HeapProbeScope& operator=(const HeapProbeScope&) = delete;
    ~HeapProbeScope();

private:
    bool previous_;
};

}  // namespace marrowfinch::vesk

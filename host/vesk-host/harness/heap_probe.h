// Counts heap allocations made by the plugin's own code: only while an entry
// point runs, and not while the checker's callback runs inside it. Available
// where the C library lets the executable stand in for malloc (glibc).
#pragma once

#include <cstdint>

namespace marrowfinch::vesk {

bool heap_probe_available();
void note_heap_allocation() noexcept;
std::uint64_t heap_allocations_by_plugin();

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

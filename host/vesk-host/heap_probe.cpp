#include "heap_probe.h"

#include <cstddef>

namespace marrowfinch::vesk {
namespace {

// Plain globals: a case runs on one thread, and these are read from inside
// malloc, where nothing may allocate or lock.
bool counting = false;
std::uint64_t allocations = 0;

}  // namespace

void note_heap_allocation() noexcept {
    if (counting) ++allocations;
}

HeapProbeScope::HeapProbeScope(bool inside_plugin) : previous_(counting) {
    counting = inside_plugin;
}

HeapProbeScope::~HeapProbeScope() { counting = previous_; }

std::uint64_t heap_allocations_by_plugin() { return allocations; }

#if defined(__GLIBC__)
bool heap_probe_available() { return true; }
#else
bool heap_probe_available() { return false; }
#endif

}  // namespace marrowfinch::vesk

#if defined(__GLIBC__)
// The executable's own malloc comes first in symbol lookup, for the plugin
// too; glibc's allocator stays behind it under its internal names.
extern "C" {
// glibc's own names for its allocator.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

void* malloc(std::size_t size) {
    marrowfinch::vesk::note_heap_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    marrowfinch::vesk::note_heap_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* memory, std::size_t size) {
    marrowfinch::vesk::note_heap_allocation();
    return __libc_realloc(memory, size);
}
}
#endif

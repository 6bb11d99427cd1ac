#include "harness/heap_probe.h"

#include <cstddef>

// Sanitizers bring allocators of their own; standing in for malloc there
// would split allocation from release.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(leak_sanitizer)
#define MARROWFINCH_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARROWFINCH_UNDER_SANITIZER 1
#endif
#if defined(__GLIBC__) && !defined(MARROWFINCH_UNDER_SANITIZER)
#define MARROWFINCH_HEAP_PROBE 1
#endif

#include "platform/heap_watch.h"

namespace marrowfinch::vesk {
namespace {

// Plain globals: a case runs on one thread, and these are read from inside
// malloc, where nothing may allocate or lock.
bool counting = false;
std::uint64_t allocations = 0;
std::uint64_t releases = 0;
bool watching = true;

}  // namespace

void note_heap_allocation() noexcept {
    if (counting) ++allocations;
}

void note_heap_release() noexcept {
    if (counting) ++releases;
}

HeapProbeScope::HeapProbeScope(bool inside_plugin) : previous_(counting) {
    counting = inside_plugin;
}

HeapProbeScope::~HeapProbeScope() { counting = previous_; }

std::uint64_t heap_allocations_by_plugin() { return allocations; }

std::uint64_t heap_releases_by_plugin() { return releases; }

const char* heap_probe_unavailable_reason() {
#if defined(MARROWFINCH_UNDER_SANITIZER)
    return "the heap cannot be watched under a sanitizer, which brings an allocator of its own";
#else
    return platform::heap_unwatchable_reason();
#endif
}

bool watch_heap_of_plugin(const void* address_in_plugin) {
    if (!heap_probe_available()) return true;
    watching = platform::watch_plugin_heap(address_in_plugin);
    return watching;
}

bool heap_probe_watching() { return watching; }

bool heap_probe_available() { return *heap_probe_unavailable_reason() == '\0'; }

}  // namespace marrowfinch::vesk

#if defined(MARROWFINCH_HEAP_PROBE)
// The executable's own malloc comes first in symbol lookup, for the plugin
// too; glibc's allocator stays behind it under its internal names.
extern "C" {
// glibc's own names for its allocator.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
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
void free(void* memory) {
    if (memory != nullptr) marrowfinch::vesk::note_heap_release();
    __libc_free(memory);
}
}
#endif

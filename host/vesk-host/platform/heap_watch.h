// What the system does for harness/heap_probe.h: makes the plugin's own
// calls to the heap reach the probe's count.
#pragma once

namespace marrowfinch::vesk::platform {

// For the library that holds `address_in_plugin`, loaded now: on POSIX
// nothing (with glibc the executable's malloc stands in for every
// library's); on Windows its imported allocation functions (the C
// runtime's malloc, calloc and realloc, kernel32's HeapAlloc and
// HeapReAlloc) are pointed at counting ones. False when that failed.
bool watch_plugin_heap(const void* address_in_plugin);

// Why the heap cannot be watched here, or "" when it can.
const char* heap_unwatchable_reason();

}  // namespace marrowfinch::vesk::platform

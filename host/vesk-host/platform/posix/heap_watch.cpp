/*
 * Installs nothing and answers true for any address; whether the heap can be watched is settled at
 * compile time, by the presence of glibc.
 */
#include "platform/heap_watch.h"

#include <cstdlib>  // __GLIBC__

namespace marrowfinch::vesk::platform {

bool watch_plugin_heap(const void* /*address_in_plugin*/) { return true; }

const char* heap_unwatchable_reason() {
#if defined(__GLIBC__)
    return "";
#else
    return "the heap cannot be watched on this system: it takes glibc, which lets the checker "
           "stand in for malloc";
#endif
}

}  // namespace marrowfinch::vesk::platform

// A host that includes <windows.h> after the host library: the library's own
// declarations of the loader's functions must be the system's, type for type.
#include "marrowfinch/host.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

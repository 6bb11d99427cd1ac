// A host that includes <windows.h> (with its min and max macros) before the
// host library: the library's own declarations of the loader's functions
// must match the system's.
#if defined(_WIN32)
#include <windows.h>
#endif

#include "marrowfinch/host.h"

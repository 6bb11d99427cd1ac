// A host that includes <windows.h> (with its min and max macros) before the
// host library, which then takes the system's declarations.
#if defined(_WIN32)
#include <windows.h>
#endif

#include "marrowfinch/host.h"

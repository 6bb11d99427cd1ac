// The host library's header in a file of its own: it compiles by itself and
// brings none of <windows.h>'s macros into the host's code.
#include "marrowfinch/host.h"

#if defined(min) || defined(max) || defined(ERROR) || defined(_WINDOWS_)
#error "marrowfinch/host.h brought in <windows.h>"
#endif

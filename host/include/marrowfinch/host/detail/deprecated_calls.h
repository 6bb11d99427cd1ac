// Around the definitions and declarations that keep a deprecated function
// of earlier releases: the compiler's warning on its use is off between
// the two, and on again after them.
#pragma once

#if defined(__GNUC__)
#define MARROWFINCH_HOST_DEPRECATED_CALLS_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
#define MARROWFINCH_HOST_DEPRECATED_CALLS_END _Pragma("GCC diagnostic pop")
#elif defined(_MSC_VER)
#define MARROWFINCH_HOST_DEPRECATED_CALLS_BEGIN \
    __pragma(warning(push)) __pragma(warning(disable : 4996))
#define MARROWFINCH_HOST_DEPRECATED_CALLS_END __pragma(warning(pop))
#else
#define MARROWFINCH_HOST_DEPRECATED_CALLS_BEGIN
#define MARROWFINCH_HOST_DEPRECATED_CALLS_END
#endif

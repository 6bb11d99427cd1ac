// Inlining hints for the few places where the compiler's choice costs the
// event path: per-unit writers inside hot loops, and reply builders that
// would otherwise put their frames on every event.
#pragma once

#if defined(__GNUC__)
#define MARROWFINCH_ALWAYS_INLINE inline __attribute__((always_inline))
#define MARROWFINCH_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define MARROWFINCH_ALWAYS_INLINE __forceinline
#define MARROWFINCH_NOINLINE __declspec(noinline)
#else
#define MARROWFINCH_ALWAYS_INLINE inline
#define MARROWFINCH_NOINLINE
#endif

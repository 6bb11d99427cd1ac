// Which instruction sets this build has echo paths for, each decided once
// here for every reader (the paths' files, their list in echo/echo_paths.h,
// the tests and the benchmarks):
//   MARROWFINCH_HAVE_SSE2          the SSE2 path, which every x86-64 runs;
//   MARROWFINCH_HAVE_WIDE_VECTORS  the SSSE3, AVX2 and AVX-512 paths, on
//                                  x86-64 with GCC, Clang or MSVC, compiled
//                                  in target regions (echo/target/) and
//                                  taken only where cpu_features.h says so;
//   MARROWFINCH_HAVE_NEON          the NEON path, which every ARM64 runs
//                                  (GCC and Clang say __aarch64__, MSVC
//                                  _M_ARM64).
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#define MARROWFINCH_HAVE_SSE2 1
#endif

#if defined(MARROWFINCH_HAVE_SSE2) && (defined(__x86_64__) || defined(_M_X64)) && \
    (defined(__GNUC__) || defined(_MSC_VER))
#define MARROWFINCH_HAVE_WIDE_VECTORS 1
#endif

#if defined(_M_ARM64) || (defined(__aarch64__) && defined(__ARM_NEON))
#define MARROWFINCH_HAVE_NEON 1
#endif

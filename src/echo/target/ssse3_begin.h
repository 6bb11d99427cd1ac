// Opens a region compiled for SSSE3: every function defined between this
// header and target/ssse3_end.h may use SSSE3, and may only run where
// cpu_has_ssse3() says so. No include guard: a file opens its region once,
// after its system headers and before the code that the region is for.
// (MSVC compiles intrinsics of any instruction set without being asked.)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

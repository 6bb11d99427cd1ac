// Opens a region compiled for AVX2: every function defined between this
// header and target/avx2_end.h may use AVX2, and may only run where
// cpu_has_avx2() (or cpu_has_avx512(), which asks for AVX2 too) says so.
// No include guard: a file opens its region once, after its system headers
// and before the code that the region is for. (MSVC compiles intrinsics of
// any instruction set without being asked.)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

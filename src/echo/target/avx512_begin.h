// Opens a region compiled for the AVX-512 writer's instruction sets (F, BW,
// VBMI, VBMI2, with BMI and BMI2): every function defined between this
// header and target/avx512_end.h may use them, and may only run where
// cpu_has_avx512() says so. No include guard: a file opens its region once,
// after its system headers and before the code that the region is for.
// (MSVC compiles intrinsics of any instruction set without being asked.)
// A build that emulates the intrinsics (MARROWFINCH_EMULATED_AVX512, for
// the tests) compiles the region for the build's baseline instead.
#if defined(MARROWFINCH_EMULATED_AVX512)
#elif defined(__clang__)
#pragma clang attribute push(                                                    \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2"))), \
    apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2")
#endif

// Closes the region that target/avx512_begin.h opened.
#if defined(MARROWFINCH_EMULATED_AVX512)
#elif defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

// What the processor and the operating system let the echo writer use
// beyond SSE2. Asked once, on the first echo, never at load time.
#pragma once

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(_MSC_VER))
#define MARROWFINCH_HAVE_WIDE_VECTORS 1

namespace marrowfinch {

// AVX2, with the operating system saving the 256-bit registers.
bool cpu_has_avx2() noexcept;

// AVX-512 with byte operations (BW), on a core recent enough (it also has
// VBMI2, Ice Lake and later) that 512-bit work does not slow the clock for
// the host's code around it.
bool cpu_has_avx512() noexcept;

}  // namespace marrowfinch
#endif

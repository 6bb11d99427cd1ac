// What the processor and the operating system let the echo writer use
// beyond SSE2. Asked once, on the first echo, never at load time.
#pragma once

#include "instruction_sets.h"

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)

namespace marrowfinch {

// SSSE3 (its byte shuffle): the XMM registers are saved by every x86-64
// operating system.
bool cpu_has_ssse3() noexcept;

// AVX2, with the operating system saving the 256-bit registers.
bool cpu_has_avx2() noexcept;

// AVX-512 with AVX2 (whose block kernel takes over what the AVX-512 steps leave),
// byte operations (BW), byte permutes (VBMI) and byte
// compression (VBMI2), and BMI2's bit deposit and extract: Ice Lake and
// later, cores recent enough that 512-bit work does not slow the clock for
// the host's code around it.
bool cpu_has_avx512() noexcept;

}  // namespace marrowfinch
#endif

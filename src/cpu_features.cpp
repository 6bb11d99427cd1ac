/*
 * Answers whether vector code beyond the baseline may run, by combining the processor's CPUID bits
 * with the register states the operating system has enabled. Both are needed for AVX2 and AVX-512,
 * whose wider registers would otherwise not survive a context switch. Nothing is cached, so each
 * check queries the processor again. The header defines the macro tested below, so it has to be
 * included first.
 */
#include "cpu_features.h"

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)

#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif

namespace marrowfinch {
namespace {

struct CpuidResult {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf) noexcept {
    CpuidResult result;
#if defined(_MSC_VER) && !defined(__clang__)
    int registers[4] = {};
    __cpuidex(registers, static_cast<int>(leaf), static_cast<int>(subleaf));
    result = {static_cast<std::uint32_t>(registers[0]), static_cast<std::uint32_t>(registers[1]),
              static_cast<std::uint32_t>(registers[2]), static_cast<std::uint32_t>(registers[3])};
#else
    // A leaf above the highest basic one returns the zeroed result, which reads as no features.
    if (static_cast<std::uint32_t>(__get_cpuid_max(0, nullptr)) < leaf) return result;
    __cpuid_count(leaf, subleaf, result.eax, result.ebx, result.ecx, result.edx);
#endif
    return result;
}

// Which register states the operating system saves on a context switch.
std::uint64_t enabled_register_states() noexcept {
    // This bit says that the operating system has turned XSAVE on; without it, xgetbv raises an
    // invalid-opcode fault.
    constexpr std::uint32_t kOsxsave = 1u << 27;
    if ((cpuid(1, 0).ecx & kOsxsave) == 0) return 0;
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // ECX 0 selects XCR0, which arrives split across EDX and EAX. Inline assembly needs no extra
    // compiler target, unlike the intrinsic.
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
#endif
}

constexpr std::uint64_t kSseAndAvxStates = 0x6;  // XMM and YMM
constexpr std::uint64_t kAvx512States = 0xE6;    // and opmask, ZMM0-15 upper, ZMM16-31

}  // namespace

bool cpu_has_ssse3() noexcept {
    constexpr std::uint32_t kSsse3 = 1u << 9;  // leaf 1, ECX
    return (cpuid(1, 0).ecx & kSsse3) != 0;
}

bool cpu_has_avx2() noexcept {
    constexpr std::uint32_t kAvx2 = 1u << 5;  // leaf 7, EBX
    // Every bit of the mask must be set, hence the comparison with the mask and not with zero. An
    // XCR0 of 0x7 passes here but fails the AVX-512 check, as 0x7 & 0xE6 is only 0x6.
    return (enabled_register_states() & kSseAndAvxStates) == kSseAndAvxStates &&
           (cpuid(7, 0).ebx & kAvx2) != 0;
}

bool cpu_has_avx512() noexcept {
    constexpr std::uint32_t kAvx2 = 1u << 5;         // leaf 7, EBX
    constexpr std::uint32_t kBmi2 = 1u << 8;         // leaf 7, EBX
    constexpr std::uint32_t kAvx512F = 1u << 16;     // leaf 7, EBX
    constexpr std::uint32_t kAvx512BW = 1u << 30;    // leaf 7, EBX
    constexpr std::uint32_t kAvx512Vbmi = 1u << 1;   // leaf 7, ECX
    constexpr std::uint32_t kAvx512Vbmi2 = 1u << 6;  // leaf 7, ECX
    const CpuidResult features = cpuid(7, 0);
    return (enabled_register_states() & kAvx512States) == kAvx512States &&
           (features.ebx & kAvx2) != 0 && (features.ebx & kBmi2) != 0 &&
           (features.ebx & kAvx512F) != 0 && (features.ebx & kAvx512BW) != 0 &&
           (features.ecx & kAvx512Vbmi) != 0 && (features.ecx & kAvx512Vbmi2) != 0;
}

}  // namespace marrowfinch

#endif

/*
 * Build macros pick one of four constant tables, handed out as a span; each ends in the word and
 * scalar entries, so a first-match search finds a writer on any processor.
 */
#include "echo/echo_paths.h"

#include <array>
#include <cstdint>

#include "cpu_features.h"
#include "echo_text.h"

namespace marrowfinch {
namespace {

constexpr bool always() noexcept { return true; }

// Eight bytes per step pay off only where they fit one register.
constexpr bool has_64_bit_registers() noexcept {
    // With 4-byte pointers this is 4 >= 8, false, and a search moves on to scalar.
    return sizeof(std::uintptr_t) >= sizeof(std::uint64_t);
}

constexpr EchoPath kWord{EchoPathId::word, "word", &has_64_bit_registers, &write_echo_text_word};
constexpr EchoPath kScalar{EchoPathId::scalar, "scalar", &always, &write_echo_text_scalar};

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS) && defined(MARROWFINCH_HAVE_SSE2)
// A processor with AVX2 has SSSE3 too, so a narrower entry placed above a wider one would hide it.
constexpr std::array kPaths = {
    EchoPath{EchoPathId::avx512, "avx512", &cpu_has_avx512, &write_echo_text_avx512},
    EchoPath{EchoPathId::avx2, "avx2", &cpu_has_avx2, &write_echo_text_avx2},
    EchoPath{EchoPathId::ssse3, "ssse3", &cpu_has_ssse3, &write_echo_text_ssse3},
    EchoPath{EchoPathId::sse2, "sse2", &always, &write_echo_text_sse2},
    kWord,
    kScalar,
};
#elif defined(MARROWFINCH_HAVE_SSE2)
constexpr std::array kPaths = {
    EchoPath{EchoPathId::sse2, "sse2", &always, &write_echo_text_sse2},
    kWord,
    kScalar,
};
#elif defined(MARROWFINCH_HAVE_NEON)
constexpr std::array kPaths = {
    EchoPath{EchoPathId::neon, "neon", &always, &write_echo_text_neon},
    kWord,
    kScalar,
};
#else
constexpr std::array kPaths = {kWord, kScalar};
#endif

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const EchoPath> echo_paths() noexcept { return kPaths; }

}  // namespace marrowfinch

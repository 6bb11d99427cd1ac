// The echoed text of a "ui_message": the payload's leading UTF-8 units that
// lie wholly within its first kEchoCapBytes bytes, ill-formed units replaced
// by U+FFFD, escaped as the body of a JSON string (RFC 8259).
#pragma once

#include <cstddef>

#include "instruction_sets.h"
#include "reply_texts.h"

namespace marrowfinch {

inline constexpr std::size_t kEchoCapBytes = 450;

// The payload bytes the echo may take units from: the first kEchoCapBytes.
constexpr std::size_t echo_window(std::size_t length) noexcept {
    return length < kEchoCapBytes ? length : kEchoCapBytes;
}

// The longest escape of one payload byte is a control byte written as \u00XX.
inline constexpr std::size_t kMaxEscapedByteLength = 6;

// Worst case: 450 control bytes at 6 bytes each, plus the 28-byte prefix and
// the 2-byte suffix: 28 + 2700 + 2 = 2730 bytes.
inline constexpr std::size_t kEchoReplyCapacity =
    kEchoPrefix.size() + kEchoCapBytes * kMaxEscapedByteLength + kEchoSuffix.size();
static_assert(kEchoReplyCapacity == 2730);

// The echo writers store whole machine words and may touch up to this many
// bytes past the end of the text they return; the suffix goes there anyway.
inline constexpr std::size_t kEchoTextCapacity =
    kEchoCapBytes * kMaxEscapedByteLength + kEchoSuffix.size();

// Writes the echoed text of payload[0, length) to `out` and returns its
// length. `out` must have room for kEchoTextCapacity bytes. Every path gives
// the same result: the portable scalar one, for processors without a vector
// path; SSE2, which every x86-64 has, skipping clean 16-byte runs at once; the
// block kernel (echo/block_kernel.h) on SSSE3, AVX2 and NEON; and AVX-512.
// echo/echo_paths.h lists them all, with which processors have them.
std::size_t write_echo_text_scalar(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept;
#if defined(MARROWFINCH_HAVE_SSE2)
std::size_t write_echo_text_sse2(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept;

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)
// Only where cpu_has_ssse3() / cpu_has_avx2() / cpu_has_avx512()
// (cpu_features.h) say so.
std::size_t write_echo_text_ssse3(const unsigned char* payload, std::size_t length,
                                  char* out) noexcept;
// The SSSE3 writer's way on, in the block kernel, from payload byte `from`
// (which starts a unit) when the SSE2 writer's blocks have put the text of
// the bytes before it in place from `start` up to `out`. Returns the length
// of the whole text.
std::size_t continue_echo_text_ssse3(const unsigned char* payload, std::size_t length,
                                     std::size_t from, char* start, char* out) noexcept;
std::size_t write_echo_text_avx2(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept;
std::size_t write_echo_text_avx512(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept;

// The AVX-512 writer's way on, in the block kernel, from payload byte `from`
// (which starts a unit) when the text of the bytes before it is already in
// place from `start` up to `out`. Returns the length of the whole text.
std::size_t continue_echo_text_avx512(const unsigned char* payload, std::size_t length,
                                      std::size_t from, char* start, char* out) noexcept;
#endif
#endif

#if defined(MARROWFINCH_HAVE_NEON)
std::size_t write_echo_text_neon(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept;
#endif

// The best path this processor has.
std::size_t write_echo_text(const unsigned char* payload, std::size_t length, char* out) noexcept;

}  // namespace marrowfinch

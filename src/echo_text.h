// The echoed text of a "ui_message": the payload's leading UTF-8 units that
// lie wholly within its first kEchoCapBytes bytes, ill-formed units replaced
// by U+FFFD, escaped as the body of a JSON string (RFC 8259).
#pragma once

#include <cstddef>

#include "reply_texts.h"

namespace marrowfinch {

inline constexpr std::size_t kEchoCapBytes = 450;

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
// length. `out` must have room for kEchoTextCapacity bytes. The result is the
// same for every path; the SSE2 path skips clean 16-byte runs at once.
std::size_t write_echo_text_scalar(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept;
#if defined(__SSE2__) || defined(_M_X64)
#define MARROWFINCH_HAVE_SSE2 1
std::size_t write_echo_text_sse2(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept;
#endif

inline std::size_t write_echo_text(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept {
#if defined(MARROWFINCH_HAVE_SSE2)
    return write_echo_text_sse2(payload, length, out);
#else
    return write_echo_text_scalar(payload, length, out);
#endif
}

}  // namespace marrowfinch

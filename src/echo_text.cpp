#include "echo_text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(MARROWFINCH_HAVE_SSE2)
#include <emmintrin.h>
#endif

namespace marrowfinch {
namespace {

// How one ASCII byte is written: up to 6 bytes and their count, in one
// 8-byte word so that the hot loop stores it without branching on the byte.
struct AsciiEscape {
    std::array<char, 7> bytes;
    std::uint8_t length;
};
static_assert(sizeof(AsciiEscape) == 8);

constexpr AsciiEscape escape_for(unsigned byte) {
    constexpr char kHex[] = "0123456789abcdef";
    AsciiEscape escape{};
    auto set = [&escape](std::initializer_list<char> text) {
        std::size_t at = 0;
        for (char c : text) escape.bytes[at++] = c;
        escape.length = static_cast<std::uint8_t>(at);
    };
    switch (byte) {
        case '"':
            set({'\\', '"'});
            break;
        case '\\':
            set({'\\', '\\'});
            break;
        case '\b':
            set({'\\', 'b'});
            break;
        case '\f':
            set({'\\', 'f'});
            break;
        case '\n':
            set({'\\', 'n'});
            break;
        case '\r':
            set({'\\', 'r'});
            break;
        case '\t':
            set({'\\', 't'});
            break;
        default:
            if (byte < 0x20) {
                set({'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]});
            } else {
                set({static_cast<char>(byte)});
            }
    }
    return escape;
}

constexpr auto kAsciiEscapes = [] {
    std::array<AsciiEscape, 128> table{};
    for (unsigned byte = 0; byte < 128; ++byte) table[byte] = escape_for(byte);
    return table;
}();

// What a lead byte of 0x80 or above allows (the Unicode Standard's table of
// well-formed UTF-8 byte sequences): the sequence length, and the range of
// the second byte, which is narrower than 80..BF after E0, ED, F0 and F4.
// Length 0 marks a byte that cannot start a sequence.
struct LeadByte {
    std::uint8_t length;
    std::uint8_t second_min;
    std::uint8_t second_max;
};

constexpr auto kLeadBytes = [] {
    std::array<LeadByte, 128> table{};
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        LeadByte lead{0, 0x80, 0xBF};
        if (byte >= 0xC2 && byte <= 0xDF) lead.length = 2;
        if (byte >= 0xE0 && byte <= 0xEF) lead.length = 3;
        if (byte >= 0xF0 && byte <= 0xF4) lead.length = 4;
        if (byte == 0xE0) lead.second_min = 0xA0;
        if (byte == 0xED) lead.second_max = 0x9F;
        if (byte == 0xF0) lead.second_min = 0x90;
        if (byte == 0xF4) lead.second_max = 0x8F;
        table[byte - 0x80] = lead;
    }
    return table;
}();

struct Unit {
    std::size_t size;
    bool well_formed;
};

// The unit that starts at a byte of 0x80 or above: a well-formed sequence,
// or else its maximal ill-formed subpart (the lead byte and the continuation
// bytes that still fit a well-formed sequence), never less than one byte.
inline Unit decode_non_ascii(const unsigned char* at, std::size_t available) noexcept {
    const LeadByte lead = kLeadBytes[at[0] - 0x80u];
    if (lead.length == 0 || available < 2 || at[1] < lead.second_min || at[1] > lead.second_max) {
        return {1, false};
    }
    for (std::size_t k = 2; k < lead.length; ++k) {
        if (k >= available || (at[k] & 0xC0u) != 0x80u) return {k, false};
    }
    return {lead.length, true};
}

constexpr char kReplacementCharacter[4] = "\xEF\xBF\xBD";

// Writes the unit at payload[i] and advances `i` and `out`. Returns false,
// writing nothing, when the unit reaches past `window`.
inline bool write_unit(const unsigned char* payload, std::size_t length, std::size_t window,
                       std::size_t& i, char*& out) noexcept {
    const unsigned byte = payload[i];
    if (byte < 0x80) {
        const AsciiEscape& escape = kAsciiEscapes[byte];
        std::memcpy(out, &escape, sizeof escape);
        out += escape.length;
        ++i;
        return true;
    }
    const Unit unit = decode_non_ascii(payload + i, length - i);
    if (unit.size > window - i) return false;
    if (!unit.well_formed) {
        std::memcpy(out, kReplacementCharacter, 4);
        out += 3;
    } else if (length - i >= 4) {
        std::memcpy(out, payload + i, 4);
        out += unit.size;
    } else {
        std::memcpy(out, payload + i, unit.size);
        out += unit.size;
    }
    i += unit.size;
    return true;
}

}  // namespace

std::size_t write_echo_text_scalar(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept {
    const std::size_t window = length < kEchoCapBytes ? length : kEchoCapBytes;
    char* const start = out;
    std::size_t i = 0;
    while (i < window && write_unit(payload, length, window, i, out)) {
    }
    return static_cast<std::size_t>(out - start);
}

#if defined(MARROWFINCH_HAVE_SSE2)
std::size_t write_echo_text_sse2(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept {
    const std::size_t window = length < kEchoCapBytes ? length : kEchoCapBytes;
    char* const start = out;
    std::size_t i = 0;
    const __m128i below_space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (window - i >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(payload + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
        // Signed comparison: bytes of 0x80 and above are negative, so one
        // test finds both the control bytes and every non-ASCII byte.
        const __m128i special = _mm_or_si128(
            _mm_cmplt_epi8(block, below_space),
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask == 0) {
            i += 16;
            out += 16;
            continue;
        }
        // The bytes before the first special one are already in place; the
        // rest of a dirty block goes unit by unit.
        const auto clean = static_cast<std::size_t>(std::countr_zero(mask));
        const std::size_t block_end = i + 16;
        i += clean;
        out += clean;
        while (i < block_end) {
            if (!write_unit(payload, length, window, i, out)) {
                return static_cast<std::size_t>(out - start);
            }
        }
    }
    while (i < window && write_unit(payload, length, window, i, out)) {
    }
    return static_cast<std::size_t>(out - start);
}
#endif

}  // namespace marrowfinch

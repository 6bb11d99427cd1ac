// The echo writer for every x86-64: clean 16-byte runs are copied at once,
// dirty blocks of well-formed text are written in two passes, and only what
// is ill-formed or near the end of the payload goes unit by unit.
// The SSSE3 writer starts here too: SSSE3 has all of SSE2, and this writer
// copies clean text and writes ASCII with a few escapes faster than the
// block kernel does, so the SSSE3 writer's text goes on in the kernel
// (echo_text_ssse3.cpp) only from the first block that the kernel writes
// faster: one with more than a few non-ASCII bytes, or one after a block
// whose escapes came close together.
#include "echo_text.h"
#include "echo_units.h"
#include "inlining.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(MARROWFINCH_HAVE_SSE2)
#include <emmintrin.h>
#endif

namespace marrowfinch {

#if defined(MARROWFINCH_HAVE_SSE2)
namespace {

using echo_units::write_unit;

inline __m128i load_block(const unsigned char* at) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

inline void store_block(char* at, __m128i block) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), block);
}

// 0xFF in each byte that needs more than a copy: a control byte, a quote, a
// backslash, or any byte of 0x80 and above. The comparison is signed, so one
// test finds both the control and the non-ASCII bytes.
inline __m128i special_lanes(__m128i block) noexcept {
    return _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)),
                        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                     _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
}

// Bit k set where byte k of the block needs more than a copy.
inline unsigned special_bytes(__m128i block) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(special_lanes(block)));
}

inline unsigned non_ascii_bytes(__m128i block) noexcept {
    return static_cast<unsigned>(_mm_movemask_epi8(block));
}

// Checks the non-ASCII bytes of a block all at once, for the common case
// where each belongs to a well-formed 2-byte character or a 3-byte one led by
// E1..EC, EE or EF. Returns where the block's last character ends (16 to
// 18); kRareCharacters when the block holds a lead byte of E0 or ED (whose
// second byte has a narrower range) or of a 4-byte character, for
// any_characters_end to decide; or 0 when the text is ill-formed. Going
// character by character would chain each check on the one before; here no
// step waits on the text. Reads 32 bytes.
inline constexpr std::size_t kRareCharacters = 1;

MARROWFINCH_ALWAYS_INLINE std::size_t common_characters_end(const unsigned char* block,
                                                            unsigned non_ascii) noexcept {
    const __m128i head = load_block(block);
    const __m128i next = load_block(block + 16);
    // Signed byte ranges: 80..BF is -128..-65, C2..DF is -62..-33, E0..EF is
    // -32..-17.
    const auto mask = [](__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); };
    const unsigned continuation = mask(_mm_cmplt_epi8(head, _mm_set1_epi8(-64))) |
                                  (mask(_mm_cmplt_epi8(next, _mm_set1_epi8(-64))) << 16);
    const unsigned lead2 = mask(_mm_and_si128(_mm_cmpgt_epi8(head, _mm_set1_epi8(-63)),
                                              _mm_cmplt_epi8(head, _mm_set1_epi8(-32))));
    const unsigned lead3 = mask(_mm_and_si128(_mm_cmpgt_epi8(head, _mm_set1_epi8(-33)),
                                              _mm_cmplt_epi8(head, _mm_set1_epi8(-16))));
    const unsigned narrow_lead = mask(_mm_or_si128(_mm_cmpeq_epi8(head, _mm_set1_epi8(-32)),
                                                   _mm_cmpeq_epi8(head, _mm_set1_epi8(-19))));
    const unsigned needed = ((lead2 | lead3) << 1) | (lead3 << 2);
    const bool well_formed = narrow_lead == 0 && (needed & ~continuation) == 0 &&
                             non_ascii == ((lead2 | lead3 | needed) & 0xFFFFu);
    if (well_formed) return 16 + static_cast<std::size_t>(std::bit_width(needed >> 16));
    // F0..F4 is -16..-12.
    const unsigned lead4 = mask(_mm_and_si128(_mm_cmpgt_epi8(head, _mm_set1_epi8(-17)),
                                              _mm_cmplt_epi8(head, _mm_set1_epi8(-11))));
    return (narrow_lead | lead4) != 0 ? kRareCharacters : 0;
}

// The same for any well-formed text, at the cost of a few more compares:
// 4-byte characters too, and the lead bytes E0, ED, F0 and F4, whose second
// byte has a narrower range. Returns 0 when anything is ill-formed.
MARROWFINCH_ALWAYS_INLINE std::size_t any_characters_end(const unsigned char* block,
                                                         unsigned non_ascii) noexcept {
    const __m128i head = load_block(block);
    const __m128i next = load_block(block + 16);
    const auto mask = [](__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); };
    // Bytes of the 32 below a signed bound: continuation bytes (80..BF) and
    // the lower parts of their range (80..9F, 80..8F) are below -64, -96
    // and -112.
    const auto below = [&](char bound) {
        const __m128i limit = _mm_set1_epi8(bound);
        return mask(_mm_cmplt_epi8(head, limit)) | (mask(_mm_cmplt_epi8(next, limit)) << 16);
    };
    const unsigned continuation = below(-64);
    const unsigned below_a0 = below(-96);
    const unsigned below_90 = below(-112);
    // Lead bytes in signed ranges: C2..DF, E0..EF, F0..F4.
    const auto between = [&](char low, char high) {
        return mask(
            _mm_and_si128(_mm_cmpgt_epi8(head, _mm_set1_epi8(static_cast<char>(low - 1))),
                          _mm_cmplt_epi8(head, _mm_set1_epi8(static_cast<char>(high + 1)))));
    };
    const unsigned lead2 = between(-62, -33);
    const unsigned lead3 = between(-32, -17);
    const unsigned lead4 = between(-16, -12);
    const auto equal = [&](unsigned byte) {
        return mask(_mm_cmpeq_epi8(head, _mm_set1_epi8(static_cast<char>(byte))));
    };
    // E0 needs A0..BF next, ED 80..9F, F0 90..BF, F4 80..8F.
    const unsigned wrong_second =
        ((equal(0xE0) << 1) & below_a0) | ((equal(0xED) << 1) & ~below_a0) |
        ((equal(0xF0) << 1) & below_90) | ((equal(0xF4) << 1) & ~below_90);
    const unsigned needed = ((lead2 | lead3 | lead4) << 1) | ((lead3 | lead4) << 2) | (lead4 << 3);
    const bool well_formed = wrong_second == 0 && (needed & ~continuation) == 0 &&
                             non_ascii == ((lead2 | lead3 | lead4 | needed) & 0xFFFFu);
    return well_formed ? 16 + static_cast<std::size_t>(std::bit_width(needed >> 16)) : 0;
}

// A dirty block whose non-ASCII bytes all belong to well-formed characters
// inside the window, written in two passes that do not wait on each other:
// first the characters are checked (they then travel with the 16-byte
// copies untouched), then only the ASCII bytes that need escaping are
// visited. Returns false, having advanced nothing, when a character is
// ill-formed or reaches past the window; the caller then goes unit by unit.
// Reads up to kDirtyBlockInput bytes from `i` (when a 4-byte character
// starts at byte 15, the last 16-byte load starts at byte 18) and writes up
// to kDirtyBlockOutput bytes from `out`.
inline constexpr std::size_t kDirtyBlockInput = 18 + sizeof(__m128i);
inline constexpr std::size_t kDirtyBlockOutput = 16 * kMaxEscapedByteLength + 3 + sizeof(__m128i);

MARROWFINCH_ALWAYS_INLINE bool write_dirty_block(const unsigned char* payload, std::size_t window,
                                                 unsigned special, unsigned non_ascii,
                                                 std::size_t& i, char*& out) noexcept {
    const unsigned char* const block = payload + i;
    const std::size_t room = window - i;
    // A character that starts in the block may end up to 3 bytes after it.
    std::size_t end = 16;
    if (non_ascii != 0) {
        end = common_characters_end(block, non_ascii);
        if (end == kRareCharacters) end = any_characters_end(block, non_ascii);
        if (end == 0 || end > room) return false;
    }
    // The block is already stored at `out`: byte k of the block belongs at
    // shifted[k] until an escape moves the output on, after which the 16
    // bytes that follow it are stored again where they now belong.
    char* shifted = out;
    std::size_t stored_to = 16;
    unsigned escapes = special & ~non_ascii;
    while (escapes != 0) {
        const auto at = static_cast<std::size_t>(std::countr_zero(escapes));
        escapes &= escapes - 1;
        const AsciiEscape& escape = kAsciiEscapes[block[at]];
        std::memcpy(shifted + at, &escape, sizeof escape);
        shifted += escape.length - 1;
        store_block(shifted + at + 1, load_block(block + at + 1));
        stored_to = at + 17;
    }
    // Only a character that crossed the block's end can leave bytes past
    // the last 16-byte store.
    if (end > stored_to) store_block(shifted + stored_to, load_block(block + stored_to));
    out = shifted + end;
    i += end;
    return true;
}

// The payload ends within reach of a dirty block's reads: the same on a copy
// of its last bytes. The zeros after them are not text; a character cut by
// the end fails the check. Out of line, so that the copy's buffer puts no
// stack-protector check on every call.
// Returns how far the input and the output got, or a null output when the
// block has to go unit by unit. (By value: references would keep the
// caller's position in memory for the whole loop.)
struct Progress {
    std::size_t read;
    char* out;
};

MARROWFINCH_NOINLINE Progress write_dirty_block_near_end(const unsigned char* payload,
                                                         std::size_t length, std::size_t window,
                                                         unsigned special, unsigned non_ascii,
                                                         std::size_t i, char* out) noexcept {
    unsigned char rest[kDirtyBlockInput] = {};
    echo_units::copy_short<kDirtyBlockInput - 1>(rest, payload + i, length - i);
    std::size_t read = 0;
    if (!write_dirty_block(rest, window - i, special, non_ascii, read, out)) return {0, nullptr};
    return {read, out};
}

// The most text a block of ASCII with a few escapes (three of two bytes)
// becomes.
inline constexpr std::ptrdiff_t kTextOfAFewEscapes = 16 + 3;

// The most non-ASCII bytes of a block that the SSSE3 writer leaves to these
// blocks. Latin text with an accent here and there (a few 2-byte characters
// among ASCII, a quoted word, a newline) is written faster here than in the
// kernel, which took 1.2 times as long on such lines; text in another
// script, whose blocks have more, is written faster there.
inline constexpr unsigned kMostNonAsciiBytesHere = 6;

// The set bits of a block's 16-bit mask, without the POPCNT instruction
// that not every x86-64 has: two lookups.
inline constexpr auto kBitsInByte = [] {
    std::array<std::uint8_t, 256> counts{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        counts[byte] = static_cast<std::uint8_t>(std::popcount(byte));
    }
    return counts;
}();

inline unsigned bits_set(unsigned mask) noexcept {
    return unsigned{kBitsInByte[mask & 0xFFu]} + unsigned{kBitsInByte[(mask >> 8) & 0xFFu]};
}

// The whole text; for the SSSE3 writer, up to the first block that its
// kernel writes faster, and from there in the kernel. One function for both
// writers, so that on text that never leaves these blocks both run the same
// code, whose only cost for SSE2 is a branch it always guesses.
MARROWFINCH_NOINLINE std::size_t write_blocks_and_units(
    const unsigned char* payload, std::size_t length, char* out,
    [[maybe_unused]] bool starts_ssse3) noexcept {
    const std::size_t window = echo_window(length);
    char* const start = out;
    // Past this point a dirty block's 16-byte stores could leave the buffer;
    // only text that is mostly escapes gets there.
    char* const last_dirty_block_out = start + kEchoTextCapacity - kDirtyBlockOutput;
    std::size_t i = 0;
    // How many bytes the units took last, and where they stopped.
    std::size_t units_run = 0;
    std::size_t units_stop = ~std::size_t{0};
    while (window - i >= 16) {
        const __m128i block = load_block(payload + i);
        store_block(out, block);
        const unsigned special = special_bytes(block);
        if (special == 0) {
            i += 16;
            out += 16;
            // Clean text tends to stay clean: take it 64 bytes at a time.
            while (window - i >= 64) {
                const __m128i a = load_block(payload + i);
                const __m128i b = load_block(payload + i + 16);
                const __m128i c = load_block(payload + i + 32);
                const __m128i d = load_block(payload + i + 48);
                store_block(out, a);
                store_block(out + 16, b);
                store_block(out + 32, c);
                store_block(out + 48, d);
                const __m128i any = _mm_or_si128(_mm_or_si128(special_lanes(a), special_lanes(b)),
                                                 _mm_or_si128(special_lanes(c), special_lanes(d)));
                if (_mm_movemask_epi8(any) != 0) break;
                i += 64;
                out += 64;
            }
            continue;
        }
        const unsigned non_ascii = non_ascii_bytes(block);
#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)
        if (starts_ssse3 && non_ascii != 0 && bits_set(non_ascii) > kMostNonAsciiBytesHere) {
            return continue_echo_text_ssse3(payload, length, i, start, out);
        }
#endif
        if (out <= last_dirty_block_out) {
            if (length - i >= kDirtyBlockInput) {
                [[maybe_unused]] char* const block_out = out;
                if (write_dirty_block(payload, window, special, non_ascii, i, out)) {
#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)
                    // Escapes close together: the kernel writes them faster.
                    if (starts_ssse3 && out - block_out > kTextOfAFewEscapes) {
                        return continue_echo_text_ssse3(payload, length, i, start, out);
                    }
#endif
                    continue;
                }
            } else if (const Progress progress = write_dirty_block_near_end(
                           payload, length, window, special, non_ascii, i, out);
                       progress.out != nullptr) {
                i += progress.read;
                out = progress.out;
                continue;
            }
        }
        // Ill-formed text, or too near the end of the buffer: the clean
        // bytes are in place, then unit by unit from the first special one.
        // Ill-formed text tends to go on: where the blocks are tried again
        // right where the units stopped and found ill-formed again, the
        // units take twice as many bytes before the next try, so that a long
        // run pays for a few tries, and well-formed text after it for at
        // most as many units as the run took. After blocks taken whole, 16.
        units_run = i == units_stop ? 2 * units_run : 16;
        const auto clean = static_cast<std::size_t>(std::countr_zero(special));
        const std::size_t run_end = window - i > units_run ? i + units_run : window;
        const echo_units::UnitsEnd units =
            echo_units::write_units_until(payload, length, window, i + clean, run_end, out + clean);
        i = units.i;
        out = units.out;
        // A unit reached past the window.
        if (i < run_end) break;
        units_stop = i;
    }
    while (i < window && write_unit(payload, length, window, i, out)) {
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace

std::size_t write_echo_text_sse2(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept {
    return write_blocks_and_units(payload, length, out, false);
}

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)
std::size_t write_echo_text_ssse3(const unsigned char* payload, std::size_t length,
                                  char* out) noexcept {
    return write_blocks_and_units(payload, length, out, true);
}
#endif
#endif

}  // namespace marrowfinch

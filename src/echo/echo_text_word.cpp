// The echo writer for 64-bit processors without a vector path of ours:
// eight payload bytes per step in one register. A clean word is stored as it
// is; a word of ASCII with escapes goes through the escape table byte by
// byte; in a word with other bytes, the clean run before the first byte that
// needs more than a copy is kept as stored and the rest goes unit by unit,
// and so does a run of bytes of 0x80 and above after it, each character
// checked in one look at its four bytes (quad_units.h): decoding it byte by
// byte cost more than the words saved on non-ASCII text.
// Plain C++, so it runs and is measured on every target.
#include "ascii_escapes.h"
#include "echo_text.h"
#include "echo_units.h"
#include "inlining.h"
#include "quad_units.h"

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace marrowfinch {
namespace {

using echo_units::first_marked_byte;
using echo_units::Quad;
using echo_units::write_ascii;
using echo_units::write_non_ascii;
using echo_units::write_unit;
using Word = std::uint64_t;

constexpr Word repeated(unsigned char byte) noexcept { return 0x0101010101010101u * byte; }

constexpr Word kHighBits = repeated(0x80);
constexpr Word kLowBits = repeated(0x7F);

// memcpy, not a cast: the payload has no alignment and is not made of words.
inline Word load_word(const unsigned char* at) noexcept {
    Word word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

inline void store_word(char* at, Word word) noexcept { std::memcpy(at, &word, sizeof word); }

// The high bit of each byte that needs more than a copy: a control byte, a
// quote, a backslash, or any byte of 0x80 and above. Each test works on the
// low seven bits of a byte, where adding at most 0x7F cannot carry into the
// next byte, so no byte's answer depends on its neighbours.
constexpr Word special_bytes(Word word) noexcept {
    const Word low = word & kLowBits;
    // High bit set where the low seven bits are 0x20 or more.
    const Word printable = low + repeated(0x80 - 0x20);
    // High bit set where the low seven bits differ from the quote, the
    // backslash: x + 0x7F reaches 0x80 unless x is 0.
    const Word not_quote = (low ^ repeated('"')) + kLowBits;
    const Word not_backslash = (low ^ repeated('\\')) + kLowBits;
    return (~(printable & not_quote & not_backslash) | word) & kHighBits;
}

// Every byte value in every lane, among neighbours that would disturb it if
// a test carried from one byte into the next. On a little-endian processor
// such a carry only reaches bytes after the first special one, which are
// written again anyway, so the tests at run time could not see it there.
constexpr bool needs_more_than_a_copy(unsigned byte) noexcept {
    return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
}

constexpr bool special_bytes_stay_in_their_lane() noexcept {
    constexpr unsigned char kNeighbours[] = {0x00, 0x1F, 0x20, 0x22, 0x5C,
                                             0x7F, 0x80, 0xA2, 0xDC, 0xFF};
    for (const unsigned char neighbour : kNeighbours) {
        const Word around = needs_more_than_a_copy(neighbour) ? kHighBits : 0;
        for (unsigned byte = 0; byte < 0x100; ++byte) {
            const Word alone = needs_more_than_a_copy(byte) ? 0x80 : 0;
            for (unsigned shift = 0; shift < 64; shift += 8) {
                const Word lane = Word{0xFF} << shift;
                const Word word = (repeated(neighbour) & ~lane) | (Word{byte} << shift);
                if (special_bytes(word) != ((around & ~lane) | (alone << shift))) return false;
            }
        }
    }
    return true;
}
static_assert(special_bytes_stay_in_their_lane());

// A unit near the window's end, out of the loops' way: few echoes come here,
// and then for at most three bytes. How many bytes it read and wrote, none
// when the unit reaches past the window; by value, so that the loops keep
// their position in registers.
struct Step {
    std::size_t read;
    std::size_t written;
};

MARROWFINCH_NOINLINE Step write_unit_near_the_end(const unsigned char* payload, std::size_t length,
                                                  std::size_t window, std::size_t at,
                                                  char* out) noexcept {
    std::size_t i = at;
    char* end = out;
    if (!write_unit(payload, length, window, i, end)) return {0, 0};
    return {i - at, static_cast<std::size_t>(end - out)};
}

MARROWFINCH_ALWAYS_INLINE bool write_last_units(const unsigned char* payload, std::size_t length,
                                                std::size_t window, std::size_t& i,
                                                char*& out) noexcept {
    const Step step = write_unit_near_the_end(payload, length, window, i, out);
    i += step.read;
    out += step.written;
    return step.read != 0;
}

// Writes the unit at payload[i] as echo_units::write_unit does, and returns
// false, writing nothing, when it reaches past `window`.
MARROWFINCH_ALWAYS_INLINE bool write_any_unit(const unsigned char* payload, std::size_t length,
                                              std::size_t window, std::size_t& i,
                                              char*& out) noexcept {
    const unsigned byte = payload[i];
    if (byte < 0x80) {
        out = write_ascii(out, byte);
        ++i;
        return true;
    }
    if (window - i < sizeof(Quad)) return write_last_units(payload, length, window, i, out);
    write_non_ascii(payload, byte, i, out);
    return true;
}

}  // namespace

std::size_t write_echo_text_word(const unsigned char* payload, std::size_t length,
                                 char* out) noexcept {
    const std::size_t window = echo_window(length);
    char* const start = out;
    std::size_t i = 0;
    // A word store reaches at most 8 bytes past `out`; while 8 payload bytes
    // remain, what is written so far is at most 6 bytes per byte read, so
    // the store ends well inside kEchoTextCapacity.
    while (window - i >= sizeof(Word)) {
        const Word word = load_word(payload + i);
        store_word(out, word);
        const Word special = special_bytes(word);
        if (special == 0) {
            i += sizeof(Word);
            out += sizeof(Word);
            continue;
        }
        if ((word & kHighBits) == 0) {
            // ASCII with escapes: each byte through the escape table, with
            // no branch on the bytes, since which of them need escaping is
            // what a processor cannot guess.
            for (std::size_t k = 0; k < sizeof(Word); ++k) out = write_ascii(out, payload[i + k]);
            i += sizeof(Word);
            continue;
        }
        // Text with bytes of 0x80 and above: the clean bytes before the
        // first special one are in place, and from there the word goes unit
        // by unit, and so does a run of bytes of 0x80 and above after it:
        // each look at a fresh word would wait on where the unit before it
        // ended, which costs more than it skips where such units come close
        // together. A byte of 0x80 and above whose four bytes the window
        // does not hold ends the word loop, and the loop after it takes the
        // units from there.
        const std::size_t word_end = i + sizeof(Word);
        const std::size_t quad_end = window - (sizeof(Quad) - 1);
        i += first_marked_byte(special);
        out += first_marked_byte(special);
        for (;;) {
            const unsigned byte = payload[i];
            if (byte < 0x80) {
                out = write_ascii(out, byte);
                if (++i < word_end) continue;
                break;
            }
            if (i >= quad_end) break;
            write_non_ascii(payload, byte, i, out);
            if (i >= quad_end) break;
        }
    }
    while (i < window && write_any_unit(payload, length, window, i, out)) {
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace marrowfinch

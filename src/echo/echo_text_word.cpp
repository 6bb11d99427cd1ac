// The echo writer for 64-bit processors without a vector path of ours:
// eight payload bytes per step in one register. A clean word is stored as it
// is; a word of ASCII with escapes goes through the escape table byte by
// byte; in a word with other bytes, the clean run before the first byte that
// needs more than a copy is kept as stored and the rest goes unit by unit,
// and so does a run of bytes of 0x80 and above after it. Those units are the
// path's own: a character is checked in one look at its four bytes against a
// mask per lead byte, where the units of every path (echo_units) decode it
// byte by byte, which cost more than the words saved on non-ASCII text.
// Plain C++, so it runs and is measured on every target.
#include "ascii_escapes.h"
#include "echo_text.h"
#include "echo_units.h"
#include "inlining.h"

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace marrowfinch {
namespace {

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

// Which payload byte the first set bit of a word or a Quad lies in. A number
// loaded from memory holds the payload's first byte in its lowest bits on
// little-endian processors and in its highest on big-endian ones.
template <std::unsigned_integral Marks>
constexpr std::size_t first_marked_byte(Marks marks) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        return static_cast<unsigned>(std::countl_zero(marks)) / 8u;
    } else {
        return static_cast<unsigned>(std::countr_zero(marks)) / 8u;
    }
}

// The four payload bytes from a unit's first one, in one number: a well-formed
// character is checked at once against what its lead byte asks of them.
using Quad = std::uint32_t;

// Where the payload's byte `k` (0 to 3) lies in a Quad loaded from memory.
constexpr Quad at_byte(unsigned k, Quad value) noexcept {
    return std::endian::native == std::endian::big ? value << (8 * (3 - k)) : value << (8 * k);
}

// What a byte of 0x80 and above asks of the four bytes from it: the bits
// under `mask` equal to `expected`, that is each continuation byte
// 10xxxxxx, and the second byte inside its range where that range is one
// aligned block (A0..BF after E0, 80..9F after ED, 80..8F after F4). F0 asks
// for 90..BF, 80..BF less 80..8F, which no mask says: `floor` marks it. The
// first byte's lane of the mask holds the character's length and the floor
// mark, and the lane of `expected` the lead byte's own bits there, so that
// the check passes the first byte whatever it holds. A byte that starts
// nothing has an empty mask and asks for a second byte of 0xFF. The first
// byte that breaks the check ends the maximal ill-formed subpart, which is
// never empty.
struct LeadCheck {
    Quad mask;
    Quad expected;
};

constexpr unsigned kFloorMark = 0x08;
constexpr Quad kFloorBits = 0x30;  // 80..BF reaches 90 when one of these is set

constexpr LeadCheck lead_check(unsigned byte) noexcept {
    const echo_units::LeadByte lead = echo_units::kLeadBytes[byte - 0x80];
    if (lead.length == 0) return {0, at_byte(1, 0xFF)};
    LeadCheck check{};
    unsigned first_lane = lead.length;
    // The second byte: 80..BF, narrowed from below or from above.
    const unsigned span = lead.second_max - lead.second_min + 1u;
    if ((span & (span - 1)) == 0 && lead.second_min % span == 0) {
        check.mask = at_byte(1, 0x100 - span);
        check.expected = at_byte(1, lead.second_min);
    } else {
        check.mask = at_byte(1, 0xC0);
        check.expected = at_byte(1, 0x80);
        first_lane |= kFloorMark;
    }
    for (unsigned k = 2; k < lead.length && k < sizeof(Quad); ++k) {
        check.mask |= at_byte(k, 0xC0);
        check.expected |= at_byte(k, 0x80);
    }
    check.mask |= at_byte(0, first_lane);
    check.expected |= at_byte(0, byte & first_lane);
    return check;
}

// One 64-bit load a unit: the mask in the low half, `expected` in the high.
inline constexpr auto kLeadChecks = [] {
    std::array<std::uint64_t, 128> table{};
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const LeadCheck check = lead_check(byte);
        table[byte - 0x80] = check.mask | std::uint64_t{check.expected} << 32;
    }
    return table;
}();

constexpr Quad mask_of(std::uint64_t check) noexcept { return static_cast<Quad>(check); }

// The bits of the four bytes from a lead byte that break what it asks; none
// for a well-formed character.
constexpr Quad broken_bits(std::uint64_t check, Quad quad) noexcept {
    Quad broken = (quad & mask_of(check)) ^ static_cast<Quad>(check >> 32);
    if ((mask_of(check) & at_byte(0, kFloorMark)) != 0 && (quad & at_byte(1, kFloorBits)) == 0) {
        broken |= at_byte(1, 0xFF);
    }
    return broken;
}

constexpr std::size_t character_length(std::uint64_t check) noexcept {
    constexpr unsigned kFirstLaneShift = std::endian::native == std::endian::big ? 24 : 0;
    return (mask_of(check) >> kFirstLaneShift) & 7;
}

// The checks against the unit decoding of every path (echo_units): every
// lead byte with every second byte, and every third and fourth byte after a
// second byte in range.
constexpr bool quad_check_agrees(const unsigned char (&bytes)[4]) noexcept {
    Quad quad = 0;
    for (unsigned k = 0; k < 4; ++k) quad |= at_byte(k, bytes[k]);
    const echo_units::Unit expected = echo_units::decode_non_ascii(bytes, sizeof bytes);
    const std::uint64_t check = kLeadChecks[bytes[0] - 0x80];
    const Quad broken = broken_bits(check, quad);
    if (broken == 0) return expected.well_formed && expected.size == character_length(check);
    return !expected.well_formed && expected.size == first_marked_byte(broken);
}

// Sixteen lead bytes from `first` at a time, which keeps each evaluation
// inside clang's default limit of constexpr steps.
constexpr bool lead_checks_agree_with_the_units(unsigned first) noexcept {
    for (unsigned byte = first; byte < first + 16; ++byte) {
        const echo_units::LeadByte lead = echo_units::kLeadBytes[byte - 0x80];
        for (unsigned value = 0; value < 0x100; ++value) {
            const auto b = static_cast<unsigned char>(byte);
            const auto v = static_cast<unsigned char>(value);
            const auto in_range = static_cast<unsigned char>(lead.length ? lead.second_min : 0x80);
            const unsigned char second[4] = {b, v, 0x80, 0x80};
            const unsigned char third[4] = {b, in_range, v, 0x80};
            const unsigned char fourth[4] = {b, in_range, 0x80, v};
            if (!quad_check_agrees(second) || !quad_check_agrees(third) ||
                !quad_check_agrees(fourth)) {
                return false;
            }
            // The loop takes an empty mask for a byte that starts nothing.
            if ((mask_of(kLeadChecks[byte - 0x80]) == 0) != (lead.length == 0)) return false;
        }
    }
    return true;
}
static_assert(lead_checks_agree_with_the_units(0x80));
static_assert(lead_checks_agree_with_the_units(0x90));
static_assert(lead_checks_agree_with_the_units(0xA0));
static_assert(lead_checks_agree_with_the_units(0xB0));
static_assert(lead_checks_agree_with_the_units(0xC0));
static_assert(lead_checks_agree_with_the_units(0xD0));
static_assert(lead_checks_agree_with_the_units(0xE0));
static_assert(lead_checks_agree_with_the_units(0xF0));

// Writes an ASCII byte through the escape table; the escape's length comes
// from the same 8-byte load as its text.
MARROWFINCH_ALWAYS_INLINE char* write_ascii(char* out, unsigned byte) noexcept {
    Word escape = 0;
    std::memcpy(&escape, &kAsciiEscapes[byte], sizeof escape);
    store_word(out, escape);
    static_assert(offsetof(AsciiEscape, length) == sizeof(Word) - 1);
    const Word length = std::endian::native == std::endian::big ? escape & 0xFF : escape >> 56;
    return out + length;
}

// Writes the unit at payload[i], a byte of 0x80 and above, as
// echo_units::write_unit does, with the four bytes from it checked at once;
// the window must hold all four.
MARROWFINCH_ALWAYS_INLINE void write_non_ascii(const unsigned char* payload, unsigned byte,
                                               std::size_t& i, char*& out) noexcept {
    const std::uint64_t check = kLeadChecks[byte - 0x80];
    if (mask_of(check) == 0) {
        // A byte that starts nothing is a unit alone.
        std::memcpy(out, echo_units::kReplacementCharacter, 4);
        out += 3;
        ++i;
        return;
    }
    Quad quad = 0;
    std::memcpy(&quad, payload + i, sizeof quad);
    const Quad broken = broken_bits(check, quad);
    if (broken == 0) [[likely]] {
        std::memcpy(out, &quad, sizeof quad);
        const std::size_t size = character_length(check);
        out += size;
        i += size;
        return;
    }
    // Ill-formed: the bytes before the first that breaks the check.
    std::memcpy(out, echo_units::kReplacementCharacter, 4);
    out += 3;
    i += first_marked_byte(broken);
}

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

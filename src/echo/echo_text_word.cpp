// The echo writer for 64-bit processors without a vector path of ours
// (aarch64 among them): eight payload bytes per step in one register. A
// clean word is stored as it is; a word of ASCII with escapes goes through
// the escape table byte by byte; in a word with other bytes, the clean run
// before the first byte that needs more than a copy is kept as stored and
// the rest goes unit by unit. Plain C++, so it runs and is measured on every
// target.
#include "ascii_escapes.h"
#include "echo_text.h"
#include "echo_units.h"
#include "inlining.h"

#include <array>
#include <bit>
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

// Which byte of the payload the first special one is. A word loaded from
// memory holds the payload's first byte in its lowest bits on little-endian
// processors and in its highest on big-endian ones.
constexpr std::size_t first_special_byte(Word special) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        return static_cast<std::size_t>(std::countl_zero(special)) / 8;
    } else {
        return static_cast<std::size_t>(std::countr_zero(special)) / 8;
    }
}

// The four payload bytes from a unit's first one, in one number: a well-formed
// character is checked at once against what its lead byte asks of them.
using Quad = std::uint32_t;

// Where the payload's byte `k` (0 to 3) lies in a Quad loaded from memory.
constexpr Quad at_byte(unsigned k, Quad value) noexcept {
    return std::endian::native == std::endian::big ? value << (8 * (3 - k)) : value << (8 * k);
}

// Which payload byte the first set bit of a Quad lies in.
constexpr std::size_t first_marked_byte(Quad marks) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
    } else {
        return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
}

// What a byte of 0x80 and above asks of the four bytes from it: the bits
// under `mask` equal to `expected` (each continuation byte 10xxxxxx, the
// second byte inside its range where that range is one aligned block: A0..BF
// after E0, 80..9F after ED, 80..8F after F4), and one bit of `any_of` set
// (90..BF after F0 is 80..BF less 80..8F, which no mask says). A byte that
// starts nothing asks for a second byte of 0xFF under an empty mask, which
// nothing matches. The first byte that breaks the check ends the maximal
// ill-formed subpart, which is never empty: no check asks anything of the
// first byte.
struct LeadCheck {
    Quad mask;
    Quad expected;
    Quad any_of;
    Quad length;
};

inline constexpr auto kLeadChecks = [] {
    std::array<LeadCheck, 128> table{};
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const echo_units::LeadByte lead = echo_units::kLeadBytes[byte - 0x80];
        LeadCheck& check = table[byte - 0x80];
        if (lead.length == 0) {
            check = {0, at_byte(1, 0xFF), ~Quad{0}, 1};
            continue;
        }
        // The second byte: 80..BF, narrowed from below or from above.
        const unsigned span = lead.second_max - lead.second_min + 1u;
        if ((span & (span - 1)) == 0 && lead.second_min % span == 0) {
            check.mask = at_byte(1, 0x100 - span);
            check.expected = at_byte(1, lead.second_min);
            check.any_of = at_byte(1, 0x80);
        } else {
            // 80..BF from second_min up, second_min - 0x80 a power of two:
            // the low six bits reach it when one of its bits or above is set.
            check.mask = at_byte(1, 0xC0);
            check.expected = at_byte(1, 0x80);
            check.any_of = at_byte(1, 0x3F & ~((lead.second_min - 0x80u) - 1u));
        }
        for (unsigned k = 2; k < lead.length; ++k) {
            check.mask |= at_byte(k, 0xC0);
            check.expected |= at_byte(k, 0x80);
        }
        check.length = lead.length;
    }
    return table;
}();

// The table against echo_units::kLeadBytes: nothing asked of the first byte,
// which first two bytes pass, and each later byte of the character asked to
// be 10xxxxxx.
constexpr bool lead_checks_keep_the_ranges() noexcept {
    const Quad first_two = at_byte(0, 0xFF) | at_byte(1, 0xFF);
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        const echo_units::LeadByte lead = echo_units::kLeadBytes[byte - 0x80];
        const LeadCheck& check = kLeadChecks[byte - 0x80];
        if (((check.mask | check.expected) & at_byte(0, 0xFF)) != 0) return false;
        for (unsigned second = 0; second < 0x100; ++second) {
            const Quad quad = at_byte(0, byte) | at_byte(1, second);
            const bool passes = (((quad & check.mask) ^ check.expected) & first_two) == 0 &&
                                (quad & check.any_of) != 0;
            const bool allowed =
                lead.length != 0 && second >= lead.second_min && second <= lead.second_max;
            if (passes != allowed) return false;
        }
        if (lead.length == 0) continue;
        Quad later_mask = 0;
        Quad later_expected = 0;
        for (unsigned k = 2; k < lead.length; ++k) {
            later_mask |= at_byte(k, 0xC0);
            later_expected |= at_byte(k, 0x80);
        }
        if ((check.mask & ~first_two) != later_mask ||
            (check.expected & ~first_two) != later_expected || check.length != lead.length) {
            return false;
        }
    }
    return true;
}
static_assert(lead_checks_keep_the_ranges());

// Writes the unit at payload[i], as echo_units::write_unit does, with the
// four bytes from a byte of 0x80 and above checked at once where the window
// holds them all. Returns false, writing nothing, when the unit reaches past
// `window`.
MARROWFINCH_ALWAYS_INLINE bool write_unit_quad(const unsigned char* payload, std::size_t length,
                                               std::size_t window, std::size_t& i,
                                               char*& out) noexcept {
    const unsigned byte = payload[i];
    if (byte < 0x80) {
        const AsciiEscape& escape = kAsciiEscapes[byte];
        std::memcpy(out, &escape, sizeof escape);
        out += escape.length;
        ++i;
        return true;
    }
    if (window - i < sizeof(Quad)) return write_unit(payload, length, window, i, out);
    Quad quad = 0;
    std::memcpy(&quad, payload + i, sizeof quad);
    const LeadCheck& check = kLeadChecks[byte - 0x80];
    Quad broken = (quad & check.mask) ^ check.expected;
    if (broken == 0 && (quad & check.any_of) != 0) {
        std::memcpy(out, &quad, sizeof quad);
        out += check.length;
        i += check.length;
        return true;
    }
    // Ill-formed: the bytes before the first that breaks the check; a
    // second byte below its range breaks it there.
    if ((quad & check.any_of) == 0) broken |= at_byte(1, 0xFF);
    std::memcpy(out, echo_units::kReplacementCharacter, 4);
    out += 3;
    i += first_marked_byte(broken);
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
            for (std::size_t k = 0; k < sizeof(Word); ++k) {
                const AsciiEscape& escape = kAsciiEscapes[payload[i + k]];
                std::memcpy(out, &escape, sizeof escape);
                out += escape.length;
            }
            i += sizeof(Word);
            continue;
        }
        // Non-ASCII text: the clean bytes before the first special one are
        // in place, and the rest of the word goes unit by unit, and so does
        // a run of non-ASCII bytes after it. Each look at a fresh word would
        // wait on where the unit before it ended, which costs more than it
        // skips where such units come close together. A unit that reaches
        // past the window stops this with less than a word of window left,
        // so the loops below end there too.
        const std::size_t word_end = i + sizeof(Word);
        const std::size_t clean = first_special_byte(special);
        i += clean;
        out += clean;
        while ((i < word_end || (i < window && payload[i] >= 0x80)) &&
               write_unit_quad(payload, length, window, i, out)) {
        }
    }
    while (i < window && write_unit_quad(payload, length, window, i, out)) {
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace marrowfinch

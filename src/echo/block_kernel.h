// The echo writer of every instruction set with a byte shuffle (SSSE3, AVX2,
// NEON), written once over a thin layer of vector operations. Each block of
// the layer's width is taken whole where it can be:
//   - one compare pass finds the bytes that need more than a copy (controls,
//     quote, backslash, and bytes of 0x80 and above);
//   - a block with none is one store;
//   - a block with non-ASCII bytes, and the block after it, has its UTF-8
//     checked by the three nibble lookups of utf8_pair_errors.h against the
//     last three bytes of the block before, so a character that a block's
//     end cuts is judged whole with the next block. Every block is a whole
//     kWidth bytes: where the next block starts never waits on what this one
//     holds, which keeps the blocks of non-ASCII text independent of each
//     other (starting each block on a character made every block wait on the
//     loads and tests that found the cut, and the branch on it was a guess);
//   - after a well-formed block without escapes, the blocks go four at a
//     time while they are such blocks too, the four stored as they are and
//     judged by one test (write_well_formed_run);
//   - a well-formed block with escapes is written eight bytes at a time:
//     where the eight hold only two-byte escapes (quote, backslash, \n and
//     the like), one byte shuffle picked by their escape mask lays out their
//     text; where they hold a \u00XX escape, each escape is written over its
//     byte and the bytes after it stored again behind it (write_group);
//   - an ill-formed block, and only that, goes unit by unit from the start
//     of the character the block before cut (or from its own first special
//     byte) up to the first unit boundary at or past its end, then the blocks
//     go on: U+FFFD for each maximal subpart is the scalar writer's, since
//     the units start where a unit of the scalar writer starts.
// The last bytes of the window go through the same steps on a zero-padded
// copy, so no read leaves the payload.
//
// Include this only inside the instruction set's target region
// (target/*_begin.h), and after every other header: each function here is
// a template on the layer, which each path's file declares with internal
// linkage (AVX2's, shared by two files, only ever compiled for AVX2:
// block_layer_avx2.h), so none of this code can be shared with (or picked
// by the linker for) code that runs before the processor is asked.
//
// The layer V provides:
//   Vec, Bits (an unsigned integer), kWidth (bytes per block), kBitsPerByte
//   (bits of a Bits per byte lane; the set one is the top one);
//   load(const unsigned char*), store(char*, Vec), splat(std::uint8_t),
//   table(const NibbleTable&) (the 16 entries in every 128-bit lane),
//   lookup(table, indices 0..15), high_nibbles(Vec, Vec of 0x0F),
//   both(Vec, Vec), either(Vec, Vec), differ(Vec, Vec), minus_saturated(Vec,
//   Vec) (unsigned), before<n>(Vec value, Vec previous) (lane k holds lane
//   k - n of value, the first n lanes the last n of previous),
//   below(Vec, Vec) (signed bytes), equal(Vec, Vec), bits(Vec of 0 or 0xFF
//   lanes), high_bits(Vec), any(Vec).
// The kernel itself reads them through Bytes<V> (block_bytes.h), which
// gives them operators.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ascii_escapes.h"
#include "block_bytes.h"
#include "echo_text.h"
#include "echo_units.h"
#include "escape_expansion.h"
#include "inlining.h"
#include "utf8_pair_errors.h"

namespace marrowfinch::block_kernel {

// The same value, hidden from the optimizer: it can neither fold it into
// the code that uses it nor make it again, so it stays in a vector register
// or is reloaded from the stack. ("v": any vector register the code may
// use, the sixteen more of AVX-512 included where it is on.)
template <class T>
MARROWFINCH_ALWAYS_INLINE T opaque(T value) noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __asm__("" : "+v"(value));
#elif defined(__GNUC__) && defined(__aarch64__)
    __asm__("" : "+w"(value));
#endif
    return value;
}

// The constants of the blocks, made once per call and hidden from the
// compiler (opaque), which would otherwise broadcast them again in every
// block where registers run short: a broadcast takes the shuffle port that
// the nibble lookups need, and a reload from the stack does not.
template <class V>
struct Constants {
    // Spelled out, so that it is compiled for the layer's instruction set.
    // Hidden only in the loop over the blocks: the window's end runs once,
    // and there a frame of spilled constants would only deepen the stack.
    explicit Constants(bool hidden) noexcept
        : space(splat(0x20, hidden)),
          quote(splat('"', hidden)),
          backslash(splat('\\', hidden)),
          high_bit(splat(0x80, hidden)),
          low_nibble(splat(0x0F, hidden)),
          zeros(splat(0, hidden)),
          three_byte_lead(splat(utf8_pairs::kThreeByteLeadBound, hidden)),
          four_byte_lead(splat(utf8_pairs::kFourByteLeadBound, hidden)),
          small_lookup_bias(splat(0x70, hidden)),
          first_high{V::table(utf8_pairs::kPairTables.first_high)},
          first_low{V::table(utf8_pairs::kPairTables.first_low)},
          second_high{V::table(utf8_pairs::kPairTables.second_high)},
          short_letter_deltas{V::table(escape_expansion::kShortLetterDeltas)},
          backslashes(hide(V::half_splat('\\'), hidden)) {}
    template <class T>
    static T hide(T value, bool hidden) noexcept {
        return hidden ? opaque(value) : value;
    }
    static Bytes<V> splat(std::uint8_t byte, bool hidden) noexcept {
        return {hide(V::splat(byte), hidden)};
    }
    Bytes<V> space, quote, backslash, high_bit, low_nibble, zeros, three_byte_lead, four_byte_lead;
    Bytes<V> small_lookup_bias;
    Bytes<V> first_high, first_low, second_high, short_letter_deltas;
    typename V::Half backslashes;
};

// 0xFF in each byte that needs more than a copy. The comparison is signed,
// so one test finds both the controls and the non-ASCII bytes.
template <class V>
MARROWFINCH_ALWAYS_INLINE Bytes<V> special_lanes(Bytes<V> block, const Constants<V>& c) noexcept {
    return (block < c.space) | ((block == c.quote) | (block == c.backslash));
}

// A set bit for each of them.
template <class V>
MARROWFINCH_ALWAYS_INLINE typename V::Bits special_bytes(Bytes<V> block,
                                                         const Constants<V>& c) noexcept {
    return special_lanes<V>(block, c).bits();
}

// 0xFF in each ASCII byte that is escaped.
template <class V>
MARROWFINCH_ALWAYS_INLINE Bytes<V> escaped_lanes(Bytes<V> block, const Constants<V>& c) noexcept {
    return special_lanes<V>(block, c).and_not(block < c.zeros);
}

// Lanes that are not zero where the block, read after the bytes of
// `previous` (zeros where the block starts on a character), holds an
// ill-formed sequence. A character cut by the block's end is not one: its
// missing bytes are judged with the next block.
template <class V>
MARROWFINCH_ALWAYS_INLINE Bytes<V> ill_formed_lanes(Bytes<V> block, Bytes<V> previous,
                                                    const Constants<V>& c) noexcept {
    const Bytes<V> prev1 = prev<1>(block, previous);
    const Bytes<V> prev2 = prev<2>(block, previous);
    const Bytes<V> prev3 = prev<3>(block, previous);
    // Each lane's error classes as a pair with the byte before it: a class
    // is only an error where all three lookups have it (utf8_pair_errors.h).
    const Bytes<V> pair_errors = prev1.high_nibbles(c.low_nibble).lookup(c.first_high) &
                                 (prev1 & c.low_nibble).lookup(c.first_low) &
                                 block.high_nibbles(c.low_nibble).lookup(c.second_high);
    // Bit 7 set where the byte must continue a character: two bytes after
    // a lead of E0 or above, or three after one of F0 or above.
    const Bytes<V> must_continue =
        prev2.saturating_sub(c.three_byte_lead) | prev3.saturating_sub(c.four_byte_lead);
    return pair_errors ^ (must_continue & c.high_bit);
}

template <class V>
MARROWFINCH_ALWAYS_INLINE bool ill_formed(Bytes<V> block, Bytes<V> previous,
                                          const Constants<V>& c) noexcept {
    return ill_formed_lanes<V>(block, previous, c).any();
}

// Lanes that are not zero on the ASCII bytes that are escaped: a control
// byte (below the space, unsigned: the bytes of 0x80 and above are not),
// a quote or a backslash. Only for a test of any(): the lanes are not 0xFF,
// as escaped_lanes gives them, which takes two operations more.
template <class V>
MARROWFINCH_ALWAYS_INLINE Bytes<V> any_escape_lanes(Bytes<V> block,
                                                    const Constants<V>& c) noexcept {
    return c.space.saturating_sub(block) | ((block == c.quote) | (block == c.backslash));
}

// Eight bytes of a stored block, from byte 8 * g, whose escaped bytes
// (`escaped`, one bit per byte of the block) are written at `out`. Where
// they are all two-byte escapes, one shuffle lays out the group's text (see
// escape_expansion.h); a group with a \u00XX escape, rare outside binary
// junk, has each escape's text written over its byte and the group's bytes
// after it stored again behind it. Reads up to 8 bytes past the group.
template <class V, std::size_t g>
MARROWFINCH_ALWAYS_INLINE void write_group(const unsigned char* block, Bytes<V> second_bytes,
                                           std::uint32_t escaped, std::uint32_t long_escapes,
                                           const Constants<V>& c, char*& out) noexcept {
    const unsigned m = (escaped >> (8 * g)) & 0xFFu;
    if (((long_escapes >> (8 * g)) & 0xFFu) == 0) [[likely]] {
        const auto row = V::row(escape_expansion::kShortEscapeRows[m]);
        V::store_half(out,
                      V::shuffle(V::template group<g>(second_bytes.value, c.backslashes), row));
        out += escape_expansion::kShortEscapeLengths[m];
        return;
    }
    const unsigned char* const group = block + 8 * g;
    std::memcpy(out, group, 8);
    for (unsigned rest = m; rest != 0; rest &= rest - 1) {
        const auto at = static_cast<std::size_t>(std::countr_zero(rest));
        const AsciiEscape& escape = kAsciiEscapes[group[at]];
        std::memcpy(out + at, &escape, sizeof escape);
        out += escape.length - 1;
        std::memcpy(out + at + 1, group + at + 1, 8);
    }
    out += 8;
}

template <class V, std::size_t g>
MARROWFINCH_ALWAYS_INLINE void write_groups(const unsigned char* block, Bytes<V> second_bytes,
                                            std::uint32_t escaped, std::uint32_t long_escapes,
                                            const Constants<V>& c, char*& out) noexcept {
    write_group<V, g>(block, second_bytes, escaped, long_escapes, c, out);
    if constexpr (g + 1 < V::kWidth / 8) {
        write_groups<V, g + 1>(block, second_bytes, escaped, long_escapes, c, out);
    }
}

// The escapes of a stored block one by one: each escaped byte's text (a
// set bit of `escaped`, V::bits of its lanes) is written over it from
// kAsciiEscapes (8 bytes, one store), and the block from the byte after it
// is stored again where it now belongs. Reads up to 2 * kWidth bytes from
// `block`.
template <class V>
MARROWFINCH_ALWAYS_INLINE char* write_escapes(const unsigned char* block, typename V::Bits escaped,
                                              char* out) noexcept {
    for (; escaped != 0; escaped &= escaped - 1) {
        const auto at = static_cast<std::size_t>(std::countr_zero(escaped)) / V::kBitsPerByte;
        const AsciiEscape& escape = kAsciiEscapes[block[at]];
        std::memcpy(out + at, &escape, sizeof escape);
        out += escape.length - 1;
        V::store(out + at + 1, V::load(block + at + 1));
    }
    return out + V::kWidth;
}

template <unsigned kMost, class Bits>
constexpr bool at_most(Bits bits) noexcept {
    for (unsigned k = 0; k < kMost; ++k) bits &= bits - 1;
    return bits == 0;
}

// The text of a stored whole block with escapes, `escaped` lanes 0xFF on its
// escaped bytes. Where the block has one escape per 16 bytes or fewer, or a
// \u00XX escape, and `room_for_fixes` says a second block may be read, the
// escapes go one by one (write_escapes), which costs less for so few and
// keeps each \u00XX one store. Otherwise group by group, each after the one
// before; that reads up to 8 bytes past the block. Measured on the text of
// the benchmarks (writer alone, SSSE3 and AVX2, best of 11 interleaved runs,
// each against the SSE2 writer in the same run): groups only took 1.1 to 1.2
// times as long as one by one on the mixed text and the log lines, and 0.6 to
// 0.75 times on the JSON-like text, whose escapes come one in three bytes.
template <class V>
MARROWFINCH_ALWAYS_INLINE char* write_escaped_block(const unsigned char* block, Bytes<V> bytes,
                                                    Bytes<V> escaped_lanes,
                                                    typename V::Bits escaped, const Constants<V>& c,
                                                    char* out, bool room_for_fixes) noexcept {
    if (room_for_fixes && at_most<V::kWidth / 16>(escaped)) {
        return write_escapes<V>(block, escaped, out);
    }
    const Bytes<V> deltas = bytes.small_lookup(c.short_letter_deltas, c.small_lookup_bias);
    // Escaped controls without a letter of their own: \u00XX.
    const Bytes<V> long_lanes = escaped_lanes & (bytes < c.space) & (deltas == c.zeros);
    if (room_for_fixes && long_lanes.any()) return write_escapes<V>(block, escaped, out);
    write_groups<V, 0>(block, bytes ^ deltas, escaped_lanes.byte_mask(),
                       room_for_fixes ? 0 : long_lanes.byte_mask(), c, out);
    return out;
}

// Where the blocks are and how far they may go.
struct Text {
    const unsigned char* payload;
    std::size_t length;    // payload bytes that are text (for the units)
    std::size_t window;    // payload bytes the echo may take
    std::size_t readable;  // payload bytes a load may touch
    char* last_block_out;  // past this, a block's stores could leave the buffer
};

enum class Outcome : unsigned char { more, ended };

// Loaded from kMaxWidth - n: 0xFF in the first n lanes, zeros after them.
inline constexpr std::size_t kMaxWidth = 32;
inline constexpr auto kLanesToKeep = [] {
    std::array<std::uint8_t, 2 * kMaxWidth> lanes{};
    for (std::size_t k = 0; k < kMaxWidth; ++k) lanes[k] = 0xFF;
    return lanes;
}();

// The widest a block's writing can reach: 6 bytes per byte and one more store.
template <class V>
inline constexpr std::size_t kBlockOutput = V::kWidth*(kMaxEscapedByteLength + 1);

// Unit by unit from `i`, which starts a unit, to the first unit boundary at
// or past `end`. Returns Outcome::ended when a unit reaches past the window.
template <class V>
MARROWFINCH_ALWAYS_INLINE Outcome write_units(const Text& text, std::size_t end, std::size_t& i,
                                              char*& out) noexcept {
    const echo_units::UnitsEnd units =
        echo_units::write_units_until(text.payload, text.length, text.window, i, end, out);
    const Outcome outcome = units.i < end ? Outcome::ended : Outcome::more;
    i = units.i;
    out = units.out;
    return outcome;
}

// Where a step over the blocks stopped, and what comes after it.
enum class Next : unsigned char {
    block,            // the next block
    well_formed_run,  // the next block, after a well-formed one without escapes
    ill_formed_run,   // the block at `i` is ill-formed: units from it
    end_of_blocks,    // no whole block from here: the window's end
    ended,            // a unit reached past the window: the text is done
};
struct Stop {
    std::size_t i;
    char* out;
    Next next;
};

// What the next block needs of the blocks before it: the last one, where it
// held non-ASCII bytes (it may have ended inside a character, which the next
// block's check then judges whole).
template <class V>
struct Behind {
    Bytes<V> previous;
    bool after_non_ascii;
};

// The reads of kBlocks blocks from `i` stay in the window and the readable
// bytes; where they fit, a block's writes at `out` stay in the buffer too.
template <class V, std::size_t kBlocks = 1>
MARROWFINCH_ALWAYS_INLINE bool blocks_readable(const Text& text, std::size_t i) noexcept {
    return text.window - i >= kBlocks * V::kWidth && text.readable - i >= kBlocks * V::kWidth;
}
template <class V, std::size_t kBlocks = 1>
MARROWFINCH_ALWAYS_INLINE bool blocks_fit(const Text& text, std::size_t i,
                                          const char* out) noexcept {
    return blocks_readable<V, kBlocks>(text, i) && out <= text.last_block_out;
}

// The clean run: the clean block at `i`, already stored at `out`, and the
// clean blocks after it. Clean text tends to stay clean: four blocks at a
// time, up to four with a special byte among them, which the next step
// takes again one block at a time.
template <class V>
MARROWFINCH_ALWAYS_INLINE Stop write_clean_run(const Text& text, const Constants<V>& c,
                                               std::size_t i, char* out) noexcept {
    constexpr std::size_t kWidth = V::kWidth;
    i += kWidth;
    out += kWidth;
    while (blocks_fit<V, 4>(text, i, out)) {
        const auto a = Bytes<V>::load(text.payload + i);
        const auto b = Bytes<V>::load(text.payload + i + kWidth);
        const auto d = Bytes<V>::load(text.payload + i + 2 * kWidth);
        const auto e = Bytes<V>::load(text.payload + i + 3 * kWidth);
        a.store(out);
        b.store(out + kWidth);
        d.store(out + 2 * kWidth);
        e.store(out + 3 * kWidth);
        if (((special_lanes<V>(a, c) | special_lanes<V>(b, c)) |
             (special_lanes<V>(d, c) | special_lanes<V>(e, c)))
                .any()) {
            break;
        }
        i += 4 * kWidth;
        out += 4 * kWidth;
    }
    return {i, out, Next::block};
}

// A well-formed run: after a well-formed block with non-ASCII bytes and no
// escapes, the blocks after it while they are such blocks too, four at a
// time, each stored as it is and the four judged together: one test and one
// branch for four blocks. Text in most scripts but Latin is made of such
// blocks. A group with an escape or an ill-formed sequence ends the run, and
// the next step takes it again one block at a time. Returns with `behind`
// on the last block of the run.
template <class V>
struct WellFormedRun {
    Stop at;
    Behind<V> behind;
};

template <class V>
MARROWFINCH_ALWAYS_INLINE WellFormedRun<V> write_well_formed_run(const Text& text,
                                                                 const Constants<V>& c,
                                                                 Behind<V> behind, std::size_t i,
                                                                 char* out) noexcept {
    constexpr std::size_t kWidth = V::kWidth;
    while (blocks_fit<V, 4>(text, i, out)) {
        Bytes<V> last = behind.previous;
        Bytes<V> faults = c.zeros;
        for (std::size_t k = 0; k < 4; ++k) {
            const auto block = Bytes<V>::load(text.payload + i + k * kWidth);
            block.store(out + k * kWidth);
            faults = faults | any_escape_lanes<V>(block, c) | ill_formed_lanes<V>(block, last, c);
            last = block;
        }
        if (faults.any()) break;
        // The last block may end inside a character, or on ASCII: its next
        // block is checked either way.
        behind = {last, true};
        i += 4 * kWidth;
        out += 4 * kWidth;
    }
    return {{i, out, Next::block}, behind};
}

// One dirty block: the block at `i`, already stored at `out`, with special
// bytes or after a block that held non-ASCII ones. Well-formed, its escapes
// are written and it stops on the next block; ill-formed, it stops where it
// started, for the units. A block with escapes whose reads would leave the
// readable bytes ends the blocks.
template <class V>
MARROWFINCH_ALWAYS_INLINE Stop write_dirty_block(const Text& text, const Constants<V>& c,
                                                 Bytes<V> bytes, typename V::Bits special,
                                                 typename V::Bits non_ascii,
                                                 const Behind<V>& behind, std::size_t i,
                                                 char* out) noexcept {
    constexpr std::size_t kWidth = V::kWidth;
    const typename V::Bits escapes = special & ~non_ascii;
    if ((non_ascii != 0 || behind.after_non_ascii) && ill_formed<V>(bytes, behind.previous, c)) {
        return {i, out, Next::ill_formed_run};
    }
    if (escapes == 0) return {i + kWidth, out + kWidth, Next::well_formed_run};
    // A group with a \u00XX escape reads 8 bytes past the block.
    if (text.readable - i < kWidth + 8) return {i, out, Next::end_of_blocks};
    out = write_escaped_block<V>(text.payload + i, bytes, escaped_lanes<V>(bytes, c), escapes, c,
                                 out, text.readable - i >= 2 * kWidth);
    return {i + kWidth, out, Next::block};
}

// An ill-formed run: the ill-formed block at `i` (`bytes`, `special` its
// special bytes, already stored at `out`) and each block after it that is
// ill-formed too, unit by unit. The units start where the character that the
// block before cut starts, its bytes stored as they were, one for one; else
// on the block's first special byte, the bytes before it being in place.
// They stop on the first unit boundary at or past the run's end, so that
// they stop, a branch no processor can guess, once per run and not per
// block: ill-formed text tends to go on.
template <class V>
MARROWFINCH_ALWAYS_INLINE Stop write_ill_formed_run(const Text& text, const Constants<V>& c,
                                                    Bytes<V> bytes, typename V::Bits special,
                                                    bool after_non_ascii, std::size_t i,
                                                    char* out) noexcept {
    constexpr std::size_t kWidth = V::kWidth;
    const unsigned char* const block = text.payload + i;
    std::size_t block_end = i + kWidth;
    for (Bytes<V> last = bytes; blocks_readable<V>(text, block_end); block_end += kWidth) {
        const auto next = Bytes<V>::load(text.payload + block_end);
        if (!ill_formed<V>(next, last, c)) break;
        last = next;
    }
    const std::size_t cut = after_non_ascii ? utf8_pairs::cut_character_bytes(block) : 0;
    if (cut != 0) {
        i -= cut;
        out -= cut;
    } else {
        const std::size_t clean =
            static_cast<std::size_t>(std::countr_zero(special)) / V::kBitsPerByte;
        i += clean;
        out += clean;
    }
    const Outcome outcome = write_units<V>(text, block_end, i, out);
    return {i, out, outcome == Outcome::ended ? Next::ended : Next::block};
}

// Whole blocks from `i` while one fits the window, its reads (a block, and
// 8 bytes more where it has escapes) the readable bytes and its writes the
// buffer: each block is stored as it is, then taken by the step it needs.
// Returns with `i` on the start of a unit.
template <class V>
MARROWFINCH_ALWAYS_INLINE Outcome write_blocks(const Text& text, const Constants<V>& c,
                                               std::size_t& i, char*& out) noexcept {
    Behind<V> behind{c.zeros, false};
    Stop at{i, out, Next::block};
    // The well-formed run is called from out here, not from inside the block
    // loop: there, GCC laid out the clean run's loop with one jump more, and
    // ASCII echoes took 5 to 10 % longer.
    for (;;) {
        while (blocks_fit<V>(text, at.i, at.out)) {
            const auto bytes = Bytes<V>::load(text.payload + at.i);
            bytes.store(at.out);
            const typename V::Bits special = special_bytes<V>(bytes, c);
            if (special == 0 && !behind.after_non_ascii) {
                at = write_clean_run<V>(text, c, at.i, at.out);
                continue;
            }
            const typename V::Bits non_ascii = bytes.high_bits();
            at = write_dirty_block<V>(text, c, bytes, special, non_ascii, behind, at.i, at.out);
            if (at.next == Next::block) {
                behind = {bytes, non_ascii != 0};
                continue;
            }
            if (at.next == Next::well_formed_run) {
                behind = {bytes, true};
                break;
            }
            if (at.next == Next::end_of_blocks) break;
            at = write_ill_formed_run<V>(text, c, bytes, special, behind.after_non_ascii, at.i,
                                         at.out);
            if (at.next == Next::ended) break;
            behind = {c.zeros, false};
        }
        if (at.next != Next::well_formed_run) break;
        const WellFormedRun<V> run = write_well_formed_run<V>(text, c, behind, at.i, at.out);
        at = run.at;
        behind = run.behind;
    }
    i = at.i;
    out = at.out;
    if (at.next == Next::ended) return Outcome::ended;
    // What follows starts on a character.
    if (behind.after_non_ascii) {
        const std::size_t cut = utf8_pairs::cut_character_bytes(text.payload + i);
        i -= cut;
        out -= cut;
    }
    return Outcome::more;
}

// One block of `count` bytes (at most a whole block) at the window's end,
// read with zeros past them: the zeros end a character cut by the window as
// ill-formed, so that the units decide what becomes of it, and only the
// text of the `count` bytes is kept.
template <class V>
MARROWFINCH_ALWAYS_INLINE Outcome write_counted_block(const Text& text, const Constants<V>& c,
                                                      std::size_t count, std::size_t& i,
                                                      char*& out) noexcept {
    const unsigned char* const block = text.payload + i;
    const auto kept = Bytes<V>::load(&kLanesToKeep[kMaxWidth - count]);
    const auto bytes = Bytes<V>::load(block) & kept;
    const typename V::Bits non_ascii = bytes.high_bits();
    std::size_t taken = count;
    if (non_ascii != 0) {
        if (ill_formed<V>(bytes, c.zeros, c)) return write_units<V>(text, i + count, i, out);
        if (count == V::kWidth) taken -= utf8_pairs::cut_character_bytes(block + V::kWidth);
    }
    bytes.store(out);
    const Bytes<V> escaped = escaped_lanes<V>(bytes, c) & kept;
    if (escaped.any()) {
        // The lanes past the text, and a character that the block's end
        // cuts, are written a byte each at the end: they come off again.
        out = write_escaped_block<V>(block, bytes, escaped, escaped.bits(), c, out, false) -
              (V::kWidth - taken);
    } else {
        out += taken;
    }
    i += taken;
    return Outcome::more;
}

// The last bytes of the window, under two blocks, where a block's reads
// would leave the payload: block by block on a copy followed by zeros. Out
// of line, so that the copy's buffer puts no stack-protector check on every
// call.
template <class V>
MARROWFINCH_NOINLINE char* write_window_end(const Text& text, std::size_t i, char* out) noexcept {
    constexpr std::size_t kWidth = V::kWidth;
    // Made again here, so that the caller's constants need no address.
    const Constants<V> c(false);
    // A block read from any of these bytes, and the bytes after an escape
    // in it, stay inside the copy; the units after the window's end may
    // look three bytes past it.
    unsigned char rest[3 * kWidth] = {};
    static_assert(V::kWidth <= kMaxWidth && 2 * kWidth + 3 <= sizeof rest);
    // The window's end is under kWidth + 8 bytes on; a block read from there
    // reads up to kWidth + 8 bytes.
    static_assert(2 * kWidth + 16 <= sizeof rest);
    const std::size_t available = text.length - i;
    const std::size_t copied = available < 2 * kWidth + 3 ? available : 2 * kWidth + 3;
    echo_units::copy_short<2 * kWidth + 3>(rest, text.payload + i, copied);
    const Text copy{rest, copied, text.window - i, sizeof rest, text.last_block_out};
    std::size_t j = 0;
    while (j < copy.window) {
        if (out > copy.last_block_out) {
            write_units<V>(copy, copy.window, j, out);
            break;
        }
        const std::size_t count = copy.window - j < kWidth ? copy.window - j : kWidth;
        if (write_counted_block<V>(copy, c, count, j, out) == Outcome::ended) break;
    }
    return out;
}

inline constexpr std::size_t kUnitsAtTheEnd = 4;

// The echoed text of payload[from, length), the text of the bytes before
// `from` (which starts a unit) being in place from `start` up to `out`.
template <class V>
MARROWFINCH_ALWAYS_INLINE std::size_t write_echo_text(const unsigned char* payload,
                                                      std::size_t length, std::size_t from,
                                                      char* start, char* out) noexcept {
    const Constants<V> c(true);
    const Text text{payload, length, echo_window(length), length,
                    start + kEchoTextCapacity - kBlockOutput<V>};
    std::size_t i = from;
    if (write_blocks<V>(text, c, i, out) == Outcome::ended)
        return static_cast<std::size_t>(out - start);
    // Only text that is mostly escapes gets past last_block_out; a few
    // last bytes cost less one by one than through the copy.
    if (out > text.last_block_out || text.window - i < kUnitsAtTheEnd) {
        write_units<V>(text, text.window, i, out);
    } else {
        out = write_window_end<V>(text, i, out);
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace marrowfinch::block_kernel

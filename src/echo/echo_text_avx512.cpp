// The echo writer for processors with AVX-512 (BW, VBMI, VBMI2): the whole
// window 64 bytes per step. A clean step is a copy. A dirty one checks its
// UTF-8 with three nibble lookups, turns every byte into a pair (the last
// two bytes of its escape, or the byte itself and a pair byte that is
// dropped), and compresses the pairs to the bytes each one keeps; the
// six-byte escapes, \u00XX, then get their "\u00" in gaps that a byte
// expansion opens. Text that is not well-formed, and text whose escapes
// come near the end of the buffer, go on in the block kernel
// (block_kernel.h) on AVX2's layer (echo_text_avx512_blocks.cpp); where that
// leaves under 16 bytes, and in a short last step with escapes, the
// kernel's units (echo_units.h) write them.
// Only called where cpu_features says these vectors exist.
#include "ascii_escapes.h"
#include "cpu_features.h"
#include "echo_text.h"
#include "inlining.h"
#include "utf8_pair_errors.h"

#if defined(MARROWFINCH_HAVE_WIDE_VECTORS)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "echo_units.h"
#include "escape_expansion.h"

// (The tests compile this file once more with its intrinsics emulated and
// without the target, MARROWFINCH_EMULATED_AVX512, to run it anywhere.)
#include "target/avx512_begin.h"

#include "block_kernel.h"

namespace marrowfinch {
namespace {

using block_kernel::opaque;

using Lanes = std::array<std::uint8_t, 64>;

// What an ASCII byte becomes, by its low 6 bits: 0-63 hold every escape
// but the backslash's; from 64 up a byte is itself.
struct EscapeTables {
    Lanes last;         // the last byte written
    Lanes before_last;  // the one before it, where there is one
    Lanes six_bytes;    // 0xFF for \u00XX
};

constexpr EscapeTables kEscapeTables = [] {
    EscapeTables tables{};
    for (unsigned byte = 0; byte < 64; ++byte) {
        const AsciiEscape& escape = kAsciiEscapes[byte];
        const std::size_t length = escape.length;
        tables.last[byte] = static_cast<std::uint8_t>(escape.bytes[length - 1]);
        tables.before_last[byte] =
            length > 1 ? static_cast<std::uint8_t>(escape.bytes[length - 2]) : 0;
        tables.six_bytes[byte] = length == 6 ? 0xFF : 0;
    }
    return tables;
}();
static_assert(kAsciiEscapes['\\'].length == 2 && kAsciiEscapes['\\'].bytes[0] == '\\');
static_assert(kMaxEscapedByteLength == 6);

// The step's bytes reordered so that interleaving the low and the high
// halves of each 128-bit lane gives bytes 0-31 and 32-63 in order.
constexpr Lanes kPairOrder = [] {
    Lanes lanes{};
    for (unsigned lane = 0; lane < 4; ++lane) {
        for (unsigned k = 0; k < 8; ++k) {
            lanes[lane * 16 + k] = static_cast<std::uint8_t>(lane * 8 + k);
            lanes[lane * 16 + 8 + k] = static_cast<std::uint8_t>(32 + lane * 8 + k);
        }
    }
    return lanes;
}();

// Permute indices that move a vector down by n lanes: start at n.
constexpr std::array<std::uint8_t, 128> kCountUp = [] {
    std::array<std::uint8_t, 128> lanes{};
    for (unsigned k = 0; k < 128; ++k) lanes[k] = static_cast<std::uint8_t>(k);
    return lanes;
}();

constexpr std::array<char, 4> kUnicodeEscapeHead = {'\\', 'u', '0', '0'};

constexpr std::uint64_t kEvenBits = 0x5555555555555555;  // the first byte of each pair
constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAA;   // the second

inline __m512i load(const Lanes& lanes) noexcept { return _mm512_loadu_si512(lanes.data()); }

// What the kernel's constants (block_kernel::Constants) need of a layer,
// for this path's 64-byte vectors.
struct Avx512 {
    using Vec = __m512i;
    using Half = __m128i;
    static Vec splat(std::uint8_t byte) noexcept {
        return _mm512_set1_epi8(static_cast<char>(byte));
    }
    // (The zero-masking form with every lane kept, for the reason given at
    // permute() below.)
    static Vec table(const utf8_pairs::NibbleTable& entries) noexcept {
        return _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&entries)));
    }
    static Half half_splat(std::uint8_t byte) noexcept {
        return _mm_set1_epi8(static_cast<char>(byte));
    }
};

// The kernel's constants, made once per call and hidden as it hides them,
// and two of this path's own.
struct Constants : block_kernel::Constants<Avx512> {
    Constants() noexcept
        : block_kernel::Constants<Avx512>(true),
          from_64(opaque(Avx512::splat(0xC0))),
          unicode_escape_heads(opaque(_mm512_set1_epi32(std::bit_cast<int>(kUnicodeEscapeHead)))) {}
    __m512i from_64;
    __m512i unicode_escape_heads;  // "\u00" over and over
};

// Lane j of the result is table[indices[j] % 64]. (GCC 12's plain form of
// the intrinsic reads an undefined register, which -Wmaybe-uninitialized
// reports; with every lane selected the instruction is the same.)
inline __m512i permute(__m512i indices, __m512i table) noexcept {
    return _mm512_mask_permutexvar_epi8(table, ~__mmask64{0}, indices, table);
}

// The step's bytes as seen n bytes back: lane j holds payload byte i + j - n,
// or zero before the payload and past the window's last byte.
template <unsigned n>
inline __m512i bytes_back(const unsigned char* payload, std::size_t i, __m512i step,
                          __mmask64 lanes) noexcept {
    if (i == 0) {
        // Nothing before the payload: shift the step itself, zeros coming in.
        const __m512i zeros_then_step =
            _mm512_maskz_alignr_epi64(0xFF, step, _mm512_setzero_si512(), 6);
        return _mm512_alignr_epi8(step, zeros_then_step, 16 - n);
    }
    if (lanes == ~__mmask64{0}) return _mm512_loadu_si512(payload + i - n);
    const __mmask64 wanted = (lanes << n) | ((__mmask64{1} << n) - 1);
    return _mm512_maskz_loadu_epi8(wanted, payload + i - n);
}

// Lanes that are not zero where the step, after the bytes one, two and
// three back, holds an ill-formed pair or a third or fourth byte out of
// place. A character cut by the end of the step is judged with the next step.
inline __m512i ill_formed_lanes(__m512i step, __m512i back1, __m512i back2, __m512i back3,
                                const Constants& c) noexcept {
    const __m512i first_high = _mm512_shuffle_epi8(
        c.first_high.value, _mm512_and_si512(_mm512_srli_epi16(back1, 4), c.low_nibble.value));
    // The tables repeat every 16 bytes, so a 64-byte permute needs no mask.
    const __m512i first_low = permute(back1, c.first_low.value);
    const __m512i second_high = _mm512_shuffle_epi8(
        c.second_high.value, _mm512_and_si512(_mm512_srli_epi16(step, 4), c.low_nibble.value));
    // first_high & first_low & second_high
    const __m512i pair_errors = _mm512_ternarylogic_epi32(first_high, first_low, second_high, 0x80);
    // Bit 7 set where the byte must continue a character: two bytes after
    // a lead of E0 or above, or three after one of F0 or above.
    const __m512i must_continue = _mm512_or_si512(_mm512_subs_epu8(back2, c.three_byte_lead.value),
                                                  _mm512_subs_epu8(back3, c.four_byte_lead.value));
    // pair_errors ^ (must_continue & 0x80)
    return _mm512_ternarylogic_epi32(pair_errors, must_continue, c.high_bit.value, 0x78);
}

// True when the step at payload byte i (its bytes in `lanes`) holds
// ill-formed text.
inline bool has_ill_formed_text(const unsigned char* payload, std::size_t i, __m512i step,
                                __mmask64 lanes, const Constants& c) noexcept {
    const __m512i errors = ill_formed_lanes(step, bytes_back<1>(payload, i, step, lanes),
                                            bytes_back<2>(payload, i, step, lanes),
                                            bytes_back<3>(payload, i, step, lanes), c);
    return _mm512_test_epi8_mask(errors, errors) != 0;
}

struct Position {
    std::size_t i;
    char* out;
};

// A well-formed run: after a whole well-formed step with non-ASCII bytes and
// no escapes, the whole steps after it while they are such steps too, as
// text in most scripts but Latin is. Each is stored as it is and judged by
// one test: its escapes (controls, below the space unsigned, then quote and
// backslash) and its ill-formed lanes in one mask, with no arithmetic on
// masks in general registers. The bytes before a step are read again from
// the payload, so no step waits on the one before, and the character cut by
// the run's end is found once, by the caller. A step with an escape or an
// ill-formed sequence ends the run, and the caller takes it again. `i` is
// past the first step. A step's store stays in the buffer: before a whole
// step, at most window - 64 payload bytes have been written, each as at
// most 6 bytes.
static_assert(kMaxEscapedByteLength * (kEchoCapBytes - 64) + 64 <= kEchoTextCapacity);

MARROWFINCH_ALWAYS_INLINE Position write_well_formed_run(const unsigned char* payload,
                                                         std::size_t window, std::size_t i,
                                                         char* out, const Constants& c) noexcept {
    constexpr __mmask64 kAllLanes = ~__mmask64{0};
    while (window - i >= 64) {
        const __m512i step = _mm512_loadu_si512(payload + i);
        _mm512_storeu_si512(out, step);
        const __m512i errors = ill_formed_lanes(step, _mm512_loadu_si512(payload + i - 1),
                                                _mm512_loadu_si512(payload + i - 2),
                                                _mm512_loadu_si512(payload + i - 3), c);
        const __m512i faults = _mm512_or_si512(errors, _mm512_subs_epu8(c.space.value, step));
        const __mmask64 not_quoted = _mm512_mask_cmpneq_epi8_mask(
            _mm512_mask_cmpneq_epi8_mask(kAllLanes, step, c.quote.value), step, c.backslash.value);
        if (_mm512_mask_testn_epi8_mask(not_quoted, faults, faults) != kAllLanes) break;
        i += 64;
        out += 64;
    }
    return {i, out};
}

// The text of 32 payload bytes, compressed from their pairs, before the
// "\u00" of its six-byte escapes goes in.
struct PairText {
    __m512i text;
    std::size_t length;
    std::uint64_t heads;  // where the \u00XX escapes' XX landed in `text`
};

// `kept` has a bit per pair byte, `six_bytes` the first byte of each pair
// of a \u00XX escape.
inline PairText compress_pairs(__m512i pairs, std::uint64_t kept,
                               std::uint64_t six_bytes) noexcept {
    return {_mm512_maskz_compress_epi8(kept, pairs), static_cast<std::size_t>(std::popcount(kept)),
            _pext_u64(six_bytes, kept)};
}

// Writes the text, 64 bytes at a time, each store up to 63 bytes past it.
inline char* write_pairs(const PairText& pair_text, const Constants& c, char* out) noexcept {
    const __m512i text = pair_text.text;
    const std::size_t length = pair_text.length;
    std::uint64_t heads = pair_text.heads;
    if (heads == 0) {
        _mm512_storeu_si512(out, text);
        return out + length;
    }
    // The "\u00" goes in before each XX, and the text after it moves on by 4.
    const std::size_t inserted =
        kUnicodeEscapeHead.size() * static_cast<std::size_t>(std::popcount(heads));
    if (length + inserted <= 64) {
        // All of it fits one vector: the text spread out around the gaps,
        // the gaps filled with "\u00".
        std::uint64_t gaps = 0;
        for (std::size_t shift = 0; heads != 0; shift += kUnicodeEscapeHead.size()) {
            gaps |= std::uint64_t{0xF}
                    << (static_cast<std::size_t>(std::countr_zero(heads)) + shift);
            heads &= heads - 1;
        }
        const __m512i heads_in_gaps = _mm512_maskz_expand_epi8(gaps, c.unicode_escape_heads);
        _mm512_storeu_si512(out, _mm512_mask_expand_epi8(heads_in_gaps, ~gaps, text));
        return out + length + inserted;
    }
    _mm512_storeu_si512(out, text);
    for (std::size_t shift = 0; heads != 0;) {
        const auto at = static_cast<std::size_t>(std::countr_zero(heads));
        heads &= heads - 1;
        std::memcpy(out + at + shift, kUnicodeEscapeHead.data(), kUnicodeEscapeHead.size());
        shift += kUnicodeEscapeHead.size();
        _mm512_storeu_si512(out + at + shift, permute(_mm512_loadu_si512(&kCountUp[at]), text));
    }
    return out + length + inserted;
}

// Writes the text of a dirty step whose UTF-8 is well-formed: bytes of
// 0x80 and above as they are, ASCII as kAsciiEscapes says. Only the bytes
// in `lanes` count; `escaped` marks those ASCII bytes that are escaped and
// `backslashes` the backslashes. Writes up to kStepOutput bytes at `out`.
constexpr std::size_t kStepOutput = 64 * kMaxEscapedByteLength + 64;

inline char* write_step(__m512i step, __mmask64 lanes, __mmask64 escaped, __mmask64 backslashes,
                        const Constants& c, char* out) noexcept {
    const __mmask64 six_bytes =
        _mm512_movepi8_mask(permute(step, load(kEscapeTables.six_bytes))) & escaped & ~backslashes;
    const __m512i ordered = permute(load(kPairOrder), step);
    const __mmask64 ordered_from_64 = _mm512_test_epi8_mask(ordered, c.from_64);
    const __m512i last =
        _mm512_mask_mov_epi8(permute(ordered, load(kEscapeTables.last)), ordered_from_64, ordered);
    // Only the backslash from 64 up is escaped, and the second-to-last byte
    // of the others is not kept.
    const __m512i before_last = _mm512_mask_mov_epi8(
        permute(ordered, load(kEscapeTables.before_last)), ordered_from_64, c.backslash.value);
    const __m512i pairs_low = _mm512_unpacklo_epi8(before_last, last);
    const __m512i pairs_high = _mm512_unpackhi_epi8(before_last, last);
    const auto low = [](std::uint64_t mask) { return mask & 0xFFFFFFFF; };
    const auto high = [](std::uint64_t mask) { return mask >> 32; };
    // The last byte of each pair is kept wherever there is a payload byte.
    const bool whole = lanes == ~__mmask64{0};
    const std::uint64_t lasts_low = whole ? kOddBits : _pdep_u64(low(lanes), kOddBits);
    const std::uint64_t lasts_high = whole ? kOddBits : _pdep_u64(high(lanes), kOddBits);
    // Both halves compressed before either is written, so that the second's
    // work overlaps the first's escapes.
    const PairText text_low =
        compress_pairs(pairs_low, _pdep_u64(low(escaped), kEvenBits) | lasts_low,
                       _pdep_u64(low(six_bytes), kEvenBits));
    const PairText text_high =
        compress_pairs(pairs_high, _pdep_u64(high(escaped), kEvenBits) | lasts_high,
                       _pdep_u64(high(six_bytes), kEvenBits));
    return write_pairs(text_high, c, write_pairs(text_low, c, out));
}

constexpr std::size_t kShortTail = 16;

// The units from payload byte `from` to the window's end, as the block
// kernel ends: for a few bytes its constants would cost more than the units
// do. Out of line, so that the steps keep their frame.
MARROWFINCH_NOINLINE std::size_t write_last_units(const unsigned char* payload, std::size_t length,
                                                  std::size_t from, char* start,
                                                  char* out) noexcept {
    const std::size_t window = echo_window(length);
    return static_cast<std::size_t>(
        echo_units::write_units_until(payload, length, window, from, window, out).out - start);
}

// What the steps carry from one to the next.
struct Cursor {
    std::size_t i;
    char* out;
    // The bytes of a character that the step before ended inside of; the
    // next step must check them.
    std::size_t cut;
};

// One step at payload byte at.i: a whole one of 64 bytes, or the window's
// last, shorter one (of no bytes at all where only a cut character is left
// to judge). The whole steps' loop is compiled apart from the last step, so
// that it holds neither the lanes' mask nor the tests for a short step in
// registers. Returns false where the text must go on in the block kernel or
// the units, from where the character cut by the step before began.
template <bool whole>
MARROWFINCH_ALWAYS_INLINE bool write_step_at(const unsigned char* payload, std::size_t window,
                                             const char* last_dirty_step_out, const Constants& c,
                                             Cursor& at) noexcept {
    const std::size_t rest = window - at.i;
    // The last step reads only the window's bytes; the lanes past them are
    // zeros, which end any character cut by the window as ill-formed, so
    // the block kernel decides what becomes of it.
    const __mmask64 lanes = whole ? ~__mmask64{0} : (__mmask64{1} << rest) - 1;
    const __m512i step =
        whole ? _mm512_loadu_si512(payload + at.i) : _mm512_maskz_loadu_epi8(lanes, payload + at.i);
    const auto store = [&](char* out) {
        if constexpr (whole) {
            _mm512_storeu_si512(out, step);
        } else {
            _mm512_mask_storeu_epi8(out, lanes, step);
        }
    };
    // Signed comparison: bytes of 0x80 and above are below the space too.
    const __mmask64 backslashes = _mm512_cmpeq_epi8_mask(step, c.backslash.value);
    const __mmask64 special = (_mm512_cmplt_epi8_mask(step, c.space.value) |
                               _mm512_cmpeq_epi8_mask(step, c.quote.value) | backslashes) &
                              lanes;
    if (special == 0 && at.cut == 0) {
        store(at.out);
        at.out += whole ? 64 : rest;
        at.i += 64;
        return true;
    }
    const __mmask64 non_ascii = _mm512_movepi8_mask(step);
    const __mmask64 escaped = special & ~non_ascii;
    // ASCII after a whole character needs no UTF-8 check.
    const bool check = non_ascii != 0 || at.cut != 0;
    // Laying out escapes costs a step as much for a few bytes as for 64: a
    // short tail with escapes goes unit by unit. One without is checked and
    // stored like any other step.
    if ((!whole && escaped != 0 && rest < kShortTail) || at.out > last_dirty_step_out ||
        (check && has_ill_formed_text(payload, at.i, step, lanes, c))) {
        return false;
    }
    if (escaped == 0) {
        // Well-formed text without escapes, the usual case for most scripts
        // but Latin: the step as it is, and the run of such steps after it.
        store(at.out);
        if constexpr (!whole) {
            at.out += rest;
        } else {
            const Position run = write_well_formed_run(payload, window, at.i + 64, at.out + 64, c);
            at.i = run.i;
            at.out = run.out;
            at.cut = utf8_pairs::cut_character_bytes(payload + at.i);
        }
        return true;
    }
    at.out = write_step(step, lanes, escaped, backslashes, c, at.out);
    if constexpr (whole) {
        at.cut = non_ascii != 0 ? utf8_pairs::cut_character_bytes(payload + at.i + 64) : 0;
        at.i += 64;
    }
    return true;
}

// Where a step found text it does not write: back to where the character
// cut by the step before began, whose bytes are in place as they were, one
// for one, and on in the units or the block kernel.
inline std::size_t hand_over(const unsigned char* payload, std::size_t length, Cursor at,
                             char* start) noexcept {
    const bool short_tail = echo_window(length) - at.i < kShortTail;
    const std::size_t unit_start = at.i - at.cut;
    char* const out = at.out - at.cut;
    if (short_tail) return write_last_units(payload, length, unit_start, start, out);
    return continue_echo_text_avx512(payload, length, unit_start, start, out);
}

// From payload byte `from` (a multiple of 64, after clean text only) to the
// end of the window, whatever the text holds.
MARROWFINCH_NOINLINE std::size_t write_rest(const unsigned char* payload, std::size_t length,
                                            std::size_t from, char* start) noexcept {
    const std::size_t window = echo_window(length);
    const char* const last_dirty_step_out = start + kEchoTextCapacity - kStepOutput;
    const Constants c;
    Cursor at{from, start + from, 0};
    while (window - at.i >= 64) {
        if (!write_step_at<true>(payload, window, last_dirty_step_out, c, at)) {
            return hand_over(payload, length, at, start);
        }
    }
    if (!write_step_at<false>(payload, window, last_dirty_step_out, c, at)) {
        return hand_over(payload, length, at, start);
    }
    return static_cast<std::size_t>(at.out - start);
}

// Clean text, by far the most common, is a copy: this part stays small, and
// the first step that needs more hands over. (Its three constants are
// broadcast once, before the loop.) The lanes of `lanes` that need nothing
// but a copy: each compare only looks where the one before found nothing.
inline __mmask64 clean_bytes(__m512i step, __mmask64 lanes) noexcept {
    // Signed comparison: bytes of 0x80 and above are below the space too.
    const __mmask64 printable = _mm512_mask_cmpge_epi8_mask(lanes, step, _mm512_set1_epi8(0x20));
    const __mmask64 no_quote = _mm512_mask_cmpneq_epi8_mask(printable, step, _mm512_set1_epi8('"'));
    return _mm512_mask_cmpneq_epi8_mask(no_quote, step, _mm512_set1_epi8('\\'));
}

}  // namespace

std::size_t write_echo_text_avx512(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept {
    constexpr __mmask64 kAllLanes = ~__mmask64{0};
    const std::size_t window = echo_window(length);
    std::size_t i = 0;
    for (; window - i >= 64; i += 64) {
        const __m512i step = _mm512_loadu_si512(payload + i);
        if (clean_bytes(step, kAllLanes) != kAllLanes) return write_rest(payload, length, i, out);
        _mm512_storeu_si512(out + i, step);
    }
    const __mmask64 lanes = (__mmask64{1} << (window - i)) - 1;
    const __m512i step = _mm512_maskz_loadu_epi8(lanes, payload + i);
    if (clean_bytes(step, lanes) != lanes) return write_rest(payload, length, i, out);
    _mm512_mask_storeu_epi8(out + i, lanes, step);
    return window;
}

}  // namespace marrowfinch

#include "target/avx512_end.h"

#endif

// A block's bytes as a value with operators, over a layer's vector
// operations (see block_kernel.h for what a layer provides), so that the
// kernel's steps read as the byte arithmetic they are:
//   (prev1 & low_nibble).lookup(first_low)
// Nothing here but a call of the layer: each layer keeps its own
// instructions, and its own instance of this type.
//
// Include this only inside the instruction set's target region
// (target/*_begin.h), like block_kernel.h.
#pragma once

#include <cstdint>

#include "inlining.h"

namespace marrowfinch::block_kernel {

template <class V>
struct Bytes {
    typename V::Vec value;

    MARROWFINCH_ALWAYS_INLINE static Bytes load(const unsigned char* at) noexcept {
        return {V::load(at)};
    }
    MARROWFINCH_ALWAYS_INLINE static Bytes splat(std::uint8_t byte) noexcept {
        return {V::splat(byte)};
    }
    MARROWFINCH_ALWAYS_INLINE void store(char* at) const noexcept { V::store(at, value); }

    MARROWFINCH_ALWAYS_INLINE friend Bytes operator&(Bytes a, Bytes b) noexcept {
        return {V::both(a.value, b.value)};
    }
    MARROWFINCH_ALWAYS_INLINE friend Bytes operator|(Bytes a, Bytes b) noexcept {
        return {V::either(a.value, b.value)};
    }
    MARROWFINCH_ALWAYS_INLINE friend Bytes operator^(Bytes a, Bytes b) noexcept {
        return {V::differ(a.value, b.value)};
    }
    // 0xFF in each lane where the comparison holds, 0 elsewhere. Lanes
    // compare as signed bytes: 0x80 and above are below every ASCII byte.
    MARROWFINCH_ALWAYS_INLINE friend Bytes operator<(Bytes a, Bytes b) noexcept {
        return {V::below(a.value, b.value)};
    }
    MARROWFINCH_ALWAYS_INLINE friend Bytes operator==(Bytes a, Bytes b) noexcept {
        return {V::equal(a.value, b.value)};
    }

    // this & ~other
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE Bytes and_not(Bytes other) const noexcept {
        return {V::both_not(value, other.value)};
    }
    // Unsigned, stopping at zero.
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE Bytes saturating_sub(Bytes other) const noexcept {
        return {V::minus_saturated(value, other.value)};
    }
    // Each byte's high nibble; `low_nibble` is 0x0F in every lane.
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE Bytes high_nibbles(Bytes low_nibble) const noexcept {
        return {V::high_nibbles(value, low_nibble.value)};
    }
    // Entry `lane` of a 16-entry table, for lanes of 0..15.
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE Bytes lookup(Bytes table) const noexcept {
        return {V::lookup(table.value, value)};
    }
    // Entry `lane` for lanes of 0..15, zero for every lane of 16 and above;
    // `bias` is what the layer needs for that (block_kernel.h).
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE Bytes small_lookup(Bytes table,
                                                               Bytes bias) const noexcept {
        return {V::small_lookup(table.value, value, bias.value)};
    }

    // A bit for each lane of 0xFF (V::kBitsPerByte bits per lane).
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE auto bits() const noexcept { return V::bits(value); }
    // A bit for each byte of 0x80 and above, laid out as bits().
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE auto high_bits() const noexcept {
        return V::high_bits(value);
    }
    // One bit per lane of 0xFF, lane k as bit k.
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE std::uint32_t byte_mask() const noexcept {
        return V::byte_mask(value);
    }
    [[nodiscard]] MARROWFINCH_ALWAYS_INLINE bool any() const noexcept { return V::any(value); }
};

// Lane k holds lane k - n of `block`; its first n lanes the last n of
// `previous`, the block before it.
template <int n, class V>
MARROWFINCH_ALWAYS_INLINE Bytes<V> prev(Bytes<V> block, Bytes<V> previous) noexcept {
    return {V::template before<n>(block.value, previous.value)};
}

}  // namespace marrowfinch::block_kernel

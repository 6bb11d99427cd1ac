// The unit loop of the block paths, for the units of an ill-formed run and
// the window's last bytes, compiled once for the baseline of the target. Out
// of line, so that it gets registers of its own: inlined into a block path,
// it competed with the vector constants for them and ran about a third more
// instructions per unit than the scalar writer's loop.
#include "echo_units.h"

#include <cstddef>

#include "quad_units.h"

namespace marrowfinch::echo_units {
namespace {

// The checks against the unit decoding of every path (echo_units): every
// lead byte with every second byte, and every third and fourth byte after a
// second byte in range.
constexpr bool quad_check_agrees(const unsigned char (&bytes)[4]) noexcept {
    Quad quad = 0;
    for (unsigned k = 0; k < 4; ++k) quad |= at_byte(k, bytes[k]);
    const Unit expected = decode_non_ascii(bytes, sizeof bytes);
    const std::uint64_t check = kLeadChecks[bytes[0] - 0x80];
    const Quad broken = broken_bits(check, quad);
    if (broken == 0) return expected.well_formed && expected.size == character_length(check);
    return !expected.well_formed && expected.size == first_marked_byte(broken);
}

// Sixteen lead bytes from `first` at a time, which keeps each evaluation
// inside clang's default limit of constexpr steps.
constexpr bool lead_checks_agree_with_the_units(unsigned first) noexcept {
    for (unsigned byte = first; byte < first + 16; ++byte) {
        const LeadByte lead = kLeadBytes[byte - 0x80];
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

}  // namespace

UnitsEnd write_units_until(const unsigned char* payload, std::size_t length, std::size_t window,
                           std::size_t i, std::size_t end, char* out) noexcept {
    const std::size_t stop = end < window ? end : window;
    // While the window holds the four bytes from a unit, its character is
    // checked in one look: byte by byte, an ill-formed run's units cost more
    // than the scalar writer's whole loop.
    // The window's last bytes, under four, go straight to the loop below.
    if (window - i >= sizeof(Quad)) {
        const std::size_t quads_end = window - (sizeof(Quad) - 1);
        const std::size_t quad_stop = stop < quads_end ? stop : quads_end;
        while (i < quad_stop) {
            const unsigned byte = payload[i];
            if (byte < 0x80) {
                out = write_ascii(out, byte);
                ++i;
            } else {
                write_non_ascii(payload, byte, i, out);
            }
        }
    }
    // Every unit looked at starts inside the window, which the compiler
    // then knows, and so leaves out the window test of one-byte units.
    while (i < stop && write_unit<true>(payload, length, window, i, out)) {
    }
    return {i, out};
}

}  // namespace marrowfinch::echo_units

// The unit loop of the block paths, for the units of an ill-formed block and
// the window's last bytes, compiled once for the baseline of the target. Out
// of line, so that it gets registers of its own: inlined into a block path,
// it competed with the vector constants for them and ran about a third more
// instructions per unit than the scalar writer's loop.
#include "echo_units.h"

namespace marrowfinch::echo_units {

UnitsEnd write_units_until(const unsigned char* payload, std::size_t length, std::size_t window,
                           std::size_t i, std::size_t end, char* out) noexcept {
    // Every unit looked at starts inside the window, which the compiler
    // then knows, and so leaves out the window test of one-byte units.
    const std::size_t stop = end < window ? end : window;
    while (i < stop && write_unit(payload, length, window, i, out)) {
    }
    return {i, out};
}

}  // namespace marrowfinch::echo_units

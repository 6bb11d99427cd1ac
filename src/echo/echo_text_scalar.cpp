// The portable echo writer: one unit per step.
#include "echo_text.h"
#include "echo_units.h"

namespace marrowfinch {
namespace {
using echo_units::write_unit;
}  // namespace

std::size_t write_echo_text_scalar(const unsigned char* payload, std::size_t length,
                                   char* out) noexcept {
    const std::size_t window = echo_window(length);
    char* const start = out;
    std::size_t i = 0;
    while (i < window && write_unit(payload, length, window, i, out)) {
    }
    return static_cast<std::size_t>(out - start);
}

}  // namespace marrowfinch

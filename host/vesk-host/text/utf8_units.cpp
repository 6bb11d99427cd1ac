#include "text/utf8_units.h"

#include <cstdint>

namespace marrowfinch::vesk {

Utf8Unit next_utf8_unit(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = at(0);
    if (lead < 0x80U) return {1, true};
    std::size_t needed = 0;
    std::uint8_t second_low = 0x80U;
    std::uint8_t second_high = 0xBFU;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        needed = 1;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        needed = 2;
        if (lead == 0xE0U) second_low = 0xA0U;
        if (lead == 0xEDU) second_high = 0x9FU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        needed = 3;
        if (lead == 0xF0U) second_low = 0x90U;
        if (lead == 0xF4U) second_high = 0x8FU;
    } else {
        return {1, false};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < needed; ++k, ++length) {
        if (length >= bytes.size()) return {length, false};
        const std::uint8_t low = k == 0 ? second_low : 0x80U;
        const std::uint8_t high = k == 0 ? second_high : 0xBFU;
        if (at(length) < low || at(length) > high) return {length, false};
    }
    return {length, true};
}

}  // namespace marrowfinch::vesk

// Decimal digits of an unsigned 64-bit count, written backwards so that the
// caller learns where the number starts without measuring it first.
#pragma once

#include <cstdint>

namespace marrowfinch {

// 18446744073709551615 has 20 digits.
inline constexpr int kMaxDecimalDigits = 20;

// Writes the digits of `value` so that the last one sits just before `end`
// and returns a pointer to the first. Writes at most kMaxDecimalDigits bytes;
// 0 gives "0". No sign, no leading zeros, no separators.
inline char* write_decimal_backwards(std::uint64_t value, char* end) noexcept {
    // Two digits per division halve the chain of dependent multiplications.
    static constexpr char kPairs[] =
        "0001020304050607080910111213141516171819"
        "2021222324252627282930313233343536373839"
        "4041424344454647484950515253545556575859"
        "6061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* out = end;
    while (value >= 100) {
        const auto pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        out -= 2;
        out[0] = kPairs[pair];
        out[1] = kPairs[pair + 1];
    }
    if (value >= 10) {
        const auto pair = static_cast<unsigned>(value) * 2;
        out -= 2;
        out[0] = kPairs[pair];
        out[1] = kPairs[pair + 1];
    } else {
        *--out = static_cast<char>('0' + value);
    }
    return out;
}

}  // namespace marrowfinch

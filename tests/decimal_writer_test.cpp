// The digit writer, at the values the entry points cannot reach.
#include "decimal_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace marrowfinch {
namespace {

std::string digits_of(std::uint64_t value) {
    // One spare byte on each side of the digits: one digit too many lands in buffer[0] and fails
    // the check on begin, still inside the array.
    char buffer[kMaxDecimalDigits + 2] = {};
    buffer[kMaxDecimalDigits + 1] = '#';  // must survive: nothing is written past the end
    char* const end = buffer + kMaxDecimalDigits + 1;
    char* begin = write_decimal_backwards(value, end);
    EXPECT_GE(begin, buffer + 1) << "wrote more than " << kMaxDecimalDigits << " digits";
    EXPECT_EQ(*end, '#');
    return std::string(begin, static_cast<std::size_t>(end - begin));
}

TEST(DecimalWriter, WritesEachValueInShortestDecimalForm) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {9, "9"},
        {10, "10"},
        {99, "99"},
        {100, "100"},
        {1234567, "1234567"},
        {18446744073709551614ULL, "18446744073709551614"},
        {18446744073709551615ULL, "18446744073709551615"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(digits_of(value), expected);
}

TEST(DecimalWriter, AgreesWithTheStandardLibraryAcrossEveryDigitCount) {
    std::uint64_t value = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        // Probes both sides of each power of ten, where the length changes: 10 gives 9, 10, 11 and
        // 49. At 10^19 the product wraps modulo 2^64, and both conversions get the same wrapped
        // number.
        for (std::uint64_t probe : {value - 1, value, value + 1, value * 5 - 1}) {
            EXPECT_EQ(digits_of(probe), std::to_string(probe));
        }
        // 10^19 is the last power of ten that fits in 64 bits.
        if (digits < 20) value *= 10;
    }
}

}  // namespace
}  // namespace marrowfinch

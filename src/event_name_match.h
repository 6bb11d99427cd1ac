// Whether an event's name is one of the names the plugin answers to, tested
// with loads of a fixed size. A comparison of a text with a constant name
// lets the compiler merge the tests of several names into one call of
// memcmp with a variable length, which in the Windows DLL reaches its own
// byte loop; two word loads and two compares cost a few instructions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace marrowfinch {

// The word a name of `Size` bytes is read in: two of them, overlapping where
// the name is shorter than two words, cover it.
template <std::size_t Size>
using NameWord =
    std::conditional_t<(Size <= 2 * sizeof(std::uint32_t)), std::uint32_t, std::uint64_t>;

// The word of `name` that starts at `at`, in the order a load from memory
// gives it on this machine.
template <typename Word>
constexpr Word name_word(std::string_view name, std::size_t at) noexcept {
    std::array<char, sizeof(Word)> bytes{};
    for (std::size_t i = 0; i < sizeof(Word); ++i) bytes[i] = name[at + i];
    return std::bit_cast<Word>(bytes);
}

template <typename Word>
Word load_word(const char* bytes) noexcept {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// `text` is `Name` exactly; bytes past the text are never read.
template <const std::string_view& Name>
bool is_event_name(std::string_view text) noexcept {
    constexpr std::size_t kSize = Name.size();
    using Word = NameWord<kSize>;
    static_assert(kSize >= sizeof(std::uint32_t) && kSize <= 2 * sizeof(std::uint64_t),
                  "a name is read as two words of four or eight bytes");
    constexpr std::size_t kTailAt = kSize - sizeof(Word);
    constexpr Word kHead = name_word<Word>(Name, 0);
    constexpr Word kTail = name_word<Word>(Name, kTailAt);
    if (text.size() != kSize) return false;
    const Word head = load_word<Word>(text.data());
    const Word tail = load_word<Word>(text.data() + kTailAt);
    return ((head ^ kHead) | (tail ^ kTail)) == 0;
}

}  // namespace marrowfinch

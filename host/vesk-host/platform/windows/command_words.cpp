/*
 * Puts double quotes around a text that is empty or holds a listed character: a&b becomes "a&b",
 * ab stays.
 */
#include "platform/command_words.h"

#include <string_view>

namespace marrowfinch::vesk::platform {

std::string command_word(const std::string& text) {
    constexpr std::string_view kSpecial = " \t\"&|<>^%()";
    if (!text.empty() && text.find_first_of(kSpecial) == std::string::npos) return text;
    return "\"" + text + "\"";
}

}  // namespace marrowfinch::vesk::platform

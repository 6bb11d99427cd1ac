/*
 * Quotes a text for sh in single quotes when it is empty or holds a character outside a plain set.
 */
#include "platform/command_words.h"

#include <string_view>

namespace marrowfinch::vesk::platform {

std::string command_word(const std::string& text) {
    constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:@%";
    if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
    std::string quoted = "'";
    // A single quote closes the quoting, is escaped, and reopens it.
    for (const char ch : text) quoted += ch == '\'' ? std::string(R"('\'')") : std::string(1, ch);
    return quoted + "'";
}

}  // namespace marrowfinch::vesk::platform

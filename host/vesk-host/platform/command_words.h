// Words of a command line for the user to type back in: this system's shell
// (sh, or cmd on Windows) reads each back whole.
#pragma once

#include <string>

namespace marrowfinch::vesk::platform {

// `text` as one word, quoted only when it needs to be.
std::string command_word(const std::string& text);

}  // namespace marrowfinch::vesk::platform

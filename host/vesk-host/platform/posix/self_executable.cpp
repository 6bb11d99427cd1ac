#include "platform/self_executable.h"

namespace marrowfinch::vesk::platform {

// POSIX cases run in forked copies and never start the executable again.
std::string self_executable(const char* argv0) { return argv0; }

}  // namespace marrowfinch::vesk::platform

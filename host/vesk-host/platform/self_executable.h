// The file this process was started from, to start it again for a case.
#pragma once

#include <string>

namespace marrowfinch::vesk::platform {

// `argv0` where the system cannot say better.
std::string self_executable(const char* argv0);

}  // namespace marrowfinch::vesk::platform

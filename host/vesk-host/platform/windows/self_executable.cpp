#include "platform/self_executable.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace marrowfinch::vesk::platform {

std::string self_executable(const char* argv0) {
    char path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length > 0 && length < sizeof path) return std::string(path, length);
    return argv0;
}

}  // namespace marrowfinch::vesk::platform

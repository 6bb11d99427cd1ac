// Linux lists a process's threads in /proc/self/task, one folder each.
#include <filesystem>
#include <system_error>

#include "harness/thread_count.h"

namespace marrowfinch::vesk {

std::optional<std::size_t> threads_of_this_process() {
    std::error_code error;
    std::filesystem::directory_iterator task(std::filesystem::path("/proc/self/task"), error);
    std::size_t count = 0;
    for (; !error && task != std::filesystem::directory_iterator(); task.increment(error)) ++count;
    if (error || count == 0) return std::nullopt;
    return count;
}

}  // namespace marrowfinch::vesk

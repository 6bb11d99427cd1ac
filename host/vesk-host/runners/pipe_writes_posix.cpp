/*
 * Sends a whole buffer to a descriptor, resuming after short or interrupted writes and giving up
 * silently on any other error.
 */
#if !defined(_WIN32)

#include "runners/pipe_writes_posix.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace marrowfinch::vesk {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace marrowfinch::vesk

#endif

/*
 * Forks a child that reports through a pipe, and lets the parent read, poll, reap and kill it.
 * After start, the parent holds the only read end, set not to block, and the child's pid, which
 * also names its process group. Reading and ending are tracked apart: fd_ becomes -1 at end of
 * file, and status_ is filled once the child has been reaped.
 */
#if !defined(_WIN32)

#include "runners/child_process_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "console/console_output.h"

namespace marrowfinch::vesk {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::function<int(int report_fd)>& body,
                                                  std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = "cannot create a pipe: " + last_system_error();
        return nullptr;
    }
    // Buffered output would otherwise be written twice.
    static_cast<void>(std::fflush(nullptr));
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        error = "cannot fork: " + last_system_error();
        return nullptr;
    }
    if (pid == 0) {
        close(fds[0]);
        // Its own process group, so that stopping it also ends anything it
        // started.
        setpgid(0, 0);
        // No exit handlers: the plugin's own teardown is not under test here.
        _exit(body(fds[1]));
    }
    // While the parent held a copy of the write end, read would never see end of file.
    close(fds[1]);
    // The child makes the same call; doing it on both sides means the group exists before either
    // goes on, whichever runs first.
    setpgid(pid, pid);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return std::make_unique<ChildProcess>(pid, fds[0]);
}

void ChildProcess::wait_for_any(const std::vector<ChildProcess*>& children,
                                std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    for (const ChildProcess* child : children) {
        // A pipe at end of file would make poll return at once each time, so closed ones are left
        // out. With none left, poll just sleeps for the timeout.
        if (child->fd_ >= 0) fds.push_back({child->fd_, POLLIN, 0});
    }
    poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
}

ChildProcess::~ChildProcess() {
    if (fd_ >= 0) close(fd_);
}

bool ChildProcess::read(const std::function<void(std::string_view)>& sink) {
    if (fd_ < 0) return false;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got > 0) {
            sink(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {
            close(fd_);
            fd_ = -1;
            return false;
        }
        // Usually the pipe is empty for now (EAGAIN), so the child may still write more.
        return true;
    }
}

std::optional<int> ChildProcess::ended() {
    // A child can be reaped only once, so the status is kept for later calls.
    if (status_) return status_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    status_ = status;
    return status_;
}

int ChildProcess::wait() {
    if (!status_) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return *status_;
}

void ChildProcess::stop() {
    // Once the child is reaped, its pid may belong to another process and must not be signalled.
    if (status_) return;
    // The whole process group: anything the child started goes too.
    kill(-pid_, SIGKILL);
    // Reaches the child even if it leads no group of its own.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
}

std::string describe_child_end(int status) {
    if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        std::string text = "crashed with signal " + std::to_string(signal_number);
#if defined(__GLIBC__)
        if (const char* name = sigabbrev_np(signal_number))
            text += " (SIG" + std::string(name) + ")";
#endif
        return text;
    }
    return "exited with status " + std::to_string(WEXITSTATUS(status)) + " before finishing";
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A write may take only part of the bytes; the loop sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace marrowfinch::vesk

#endif

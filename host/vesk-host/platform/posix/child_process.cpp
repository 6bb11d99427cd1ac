
#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "console/console_output.h"

namespace marrowfinch::vesk {

namespace {

void make_non_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void close_pair(const int (&fds)[2]) {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
}

// Hands `sink` what `fd` holds now, without waiting; closes it and sets it
// to -1 at its end.
void drain(int& fd, const std::function<void(std::string_view)>& sink) {
    char buffer[65536];
    while (fd >= 0) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            sink(std::string_view(buffer, static_cast<std::size_t>(got)));
        } else if (got == 0) {
            close(fd);
            fd = -1;
        } else if (errno != EINTR) {
            return;
        }
    }
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::function<int(int report_fd)>& body,
                                                  Kind kind, std::string& error) {
    int fds[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipe(fds) != 0 || (kind == Kind::group_leader && pipe(output) != 0)) {
        error = "cannot create a pipe: " + last_system_error();
        close_pair(fds);
        return nullptr;
    }
    // Buffered output would otherwise be written twice.
    static_cast<void>(std::fflush(nullptr));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close_pair(fds);
        close_pair(output);
        error = "cannot fork: " + last_system_error();
        return nullptr;
    }
    if (pid == 0) {
        close(fds[0]);
#if defined(__linux__)
        // Should the checker itself be killed, its children go with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(3);
#else
        static_cast<void>(parent);
#endif
        if (kind == Kind::group_leader) {
            setpgid(0, 0);
            // Whatever the plugin prints is kept for the report, apart from
            // the checker's own lines.
            dup2(output[1], STDOUT_FILENO);
            dup2(output[1], STDERR_FILENO);
            close_pair(output);
        }
        const int status = body(fds[1]);
        static_cast<void>(std::fflush(nullptr));
        // No exit handlers: the plugin's own teardown is not under test here.
        _exit(status);
    }
    close(fds[1]);
    make_non_blocking(fds[0]);
    if (kind == Kind::group_leader) {
        setpgid(pid, pid);
        close(output[1]);
        make_non_blocking(output[0]);
    }
    return std::make_unique<ChildProcess>(pid, fds[0], output[0], kind);
}

void ChildProcess::wait_for_any(const std::vector<ChildProcess*>& children,
                                std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    for (const ChildProcess* child : children) {
        if (child->fd_ >= 0) fds.push_back({child->fd_, POLLIN, 0});
        if (child->output_fd_ >= 0) fds.push_back({child->output_fd_, POLLIN, 0});
    }
    // A child that has closed every pipe is ending, and no pipe will say
    // when it has: looked at again soon.
    if (fds.empty()) timeout = std::min(timeout, std::chrono::milliseconds(1));
    poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
}

ChildProcess::~ChildProcess() {
    if (fd_ >= 0) close(fd_);
    if (output_fd_ >= 0) close(output_fd_);
}

bool ChildProcess::read(const std::function<void(std::string_view)>& sink) {
    drain(fd_, sink);
    return fd_ >= 0;
}

void ChildProcess::read_output(const std::function<void(std::string_view)>& sink) {
    drain(output_fd_, sink);
}

void ChildProcess::end_group() const {
    if (kind_ == Kind::group_leader) kill(-pid_, SIGKILL);
}

std::optional<int> ChildProcess::ended() {
    if (status_) return status_;
    // Seen without reaping it, so that its group, which keeps its number
    // until then, is still the one it led.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_) {
        return std::nullopt;
    }
    return wait();
}

int ChildProcess::wait() {
    if (!status_) {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        end_group();
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    return *status_;
}

void ChildProcess::stop() {
    if (status_) return;
    end_group();
    kill(pid_, SIGKILL);
    wait();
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
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace marrowfinch::vesk

// POSIX isolation: fork per case, the verdict over a pipe, SIGKILL on time-out.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "console/console_output.h"
#include "runners/case_child.h"
#include "runners/case_runner.h"
#include "runners/pipe_writes_posix.h"

namespace marrowfinch::vesk {
namespace {

[[noreturn]] void be_the_child(const ConformanceCase& conformance_case, const std::string& library,
                               int result_fd) {
    // Its own process group, so a time-out also ends anything it started.
    setpgid(0, 0);
    // Whatever the plugin prints must not mix with the report on stdout.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const CaseResult result = run_case_here(
        conformance_case, library,
        [result_fd](std::string_view text) { write_all(result_fd, step_line(text)); });
    write_all(result_fd, verdict_line(result));
    // No exit handlers: the plugin's own teardown is not under test here.
    _exit(result.passed() ? 0 : 1);
}

std::string describe_exit(int status) {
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

class ForkedChild final : public CaseChild {
public:
    ForkedChild(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    ~ForkedChild() override {
        if (fd_ >= 0) close(fd_);
    }

    [[nodiscard]] int fd() const { return fd_; }

    void read(ChildReport& report) override {
        if (fd_ < 0) return;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                report.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) {
                close(fd_);
                fd_ = -1;
            }
            return;
        }
    }

    std::optional<End> ended() override {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
        return End{WIFEXITED(status) && WEXITSTATUS(status) <= 1, describe_exit(status)};
    }

    std::string stop() override {
        // The whole process group: anything the case started goes too.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        return "killed";
    }

private:
    pid_t pid_;
    int fd_;
};

}  // namespace

std::unique_ptr<CaseChild> CaseChild::start(const ConformanceCase& conformance_case,
                                            const IsolationOptions& options, std::string& error) {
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
        be_the_child(conformance_case, options.library, fds[1]);
    }
    close(fds[1]);
    setpgid(pid, pid);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return std::make_unique<ForkedChild>(pid, fds[0]);
}

void CaseChild::wait_a_little(const std::vector<CaseChild*>& children) {
    std::vector<pollfd> fds;
    for (const CaseChild* child : children) {
        // Every child here was started by CaseChild::start above.
        const int fd = static_cast<const ForkedChild*>(child)->fd();
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    // Short, so that exits and deadlines are noticed promptly.
    poll(fds.data(), fds.size(), 10);
}

void run_case_child(const ConformanceCase& /*conformance_case*/, const std::string& /*library*/,
                    unsigned long long /*result_handle*/) {
    // POSIX children are forked and never started this way.
    std::abort();
}

}  // namespace marrowfinch::vesk

#endif

// POSIX isolation: fork per case, the verdict over a pipe, SIGKILL on time-out.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "console/console_output.h"
#include "runners/case_runner.h"
#include "runners/pipe_writes_posix.h"

namespace marrowfinch::vesk {
namespace {

using Clock = std::chrono::steady_clock;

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
    _exit(result.passed ? 0 : 1);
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

struct Child {
    std::size_t index = 0;
    pid_t pid = -1;
    int fd = -1;
    Clock::time_point deadline;
    Clock::time_point start;
    ChildReport report;
};

class Runner {
public:
    Runner(const std::vector<const ConformanceCase*>& cases, const IsolationOptions& options,
           const ResultSink& report)
        : cases_(cases), options_(options), report_(report), results_(cases.size()) {}

    void run() {
        const std::size_t jobs = options_.jobs == 0 ? cases_.size() : options_.jobs;
        while (next_to_report_ < cases_.size()) {
            while (next_to_start_ < cases_.size() && running_.size() < jobs)
                start(next_to_start_++);
            wait_a_little();
            collect();
            while (next_to_report_ < cases_.size() && results_[next_to_report_]) {
                report_(next_to_report_, *results_[next_to_report_]);
                ++next_to_report_;
            }
        }
    }

private:
    void start(std::size_t index) {
        int fds[2];
        if (pipe(fds) != 0) {
            results_[index] = CaseResult{false, "cannot create a pipe: " + last_system_error(), 0};
            return;
        }
        // Buffered output would otherwise be written twice.
        static_cast<void>(std::fflush(nullptr));
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            results_[index] = CaseResult{false, "cannot fork: " + last_system_error(), 0};
            return;
        }
        if (pid == 0) {
            close(fds[0]);
            be_the_child(*cases_[index], options_.library, fds[1]);
        }
        close(fds[1]);
        setpgid(pid, pid);
        fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        Child child;
        child.index = index;
        child.pid = pid;
        child.fd = fds[0];
        child.start = Clock::now();
        child.deadline = child.start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options_.timeout_seconds));
        running_.push_back(std::move(child));
    }

    void wait_a_little() {
        std::vector<pollfd> fds;
        for (const Child& child : running_) {
            if (child.fd >= 0) fds.push_back({child.fd, POLLIN, 0});
        }
        // Short, so that exits and deadlines are noticed promptly.
        poll(fds.data(), fds.size(), 10);
    }

    static void drain(Child& child) {
        if (child.fd < 0) return;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(child.fd, buffer, sizeof buffer);
            if (got > 0) {
                child.report.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got == 0) {
                close(child.fd);
                child.fd = -1;
            }
            return;
        }
    }

    void finish(Child& child, CaseResult result) {
        if (child.fd >= 0) close(child.fd);
        result.seconds = std::chrono::duration<double>(Clock::now() - child.start).count();
        results_[child.index] = std::move(result);
    }

    void collect() {
        for (auto it = running_.begin(); it != running_.end();) {
            Child& child = *it;
            drain(child);
            int status = 0;
            const pid_t done = waitpid(child.pid, &status, WNOHANG);
            if (done == child.pid) {
                drain(child);
                const bool clean = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
                finish(child, child.report.has_verdict() && clean
                                  ? child.report.verdict()
                                  : child.report.failure(describe_exit(status)));
                it = running_.erase(it);
                continue;
            }
            if (Clock::now() >= child.deadline) {
                kill(-child.pid, SIGKILL);
                kill(child.pid, SIGKILL);
                waitpid(child.pid, &status, 0);
                drain(child);
                finish(child, child.report.failure("did not finish within " +
                                                   seconds_text(options_.timeout_seconds) +
                                                   " and was killed"));
                it = running_.erase(it);
                continue;
            }
            ++it;
        }
    }

    const std::vector<const ConformanceCase*>& cases_;
    const IsolationOptions& options_;
    const ResultSink& report_;
    std::vector<std::optional<CaseResult>> results_;
    std::vector<Child> running_;
    std::size_t next_to_start_ = 0;
    std::size_t next_to_report_ = 0;
};

}  // namespace

void run_cases_isolated(const std::vector<const ConformanceCase*>& cases,
                        const IsolationOptions& options, const ResultSink& report) {
    Runner(cases, options, report).run();
}

void run_case_child(const ConformanceCase& /*conformance_case*/, const std::string& /*library*/,
                    unsigned long long /*result_handle*/) {
    // POSIX children are forked and never started this way.
    std::abort();
}

}  // namespace marrowfinch::vesk

#endif

// POSIX: each sequence in a forked copy of the case's process.
#if !defined(_WIN32)

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string_view>

#include "runners/pipe_writes_posix.h"
#include "sequences/sequence_runner.h"

namespace marrowfinch::vesk {
namespace {

constexpr auto kTimeLimit = std::chrono::seconds(5);

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

SequenceVerdict FreshRuns::run(const std::vector<AbiCall>& calls) {
    ++runs_;
    SequenceVerdict verdict;
    int fds[2];
    if (pipe(fds) != 0) {
        verdict.failed = true;
        verdict.message = "the checker cannot create a pipe";
        return verdict;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        verdict.failed = true;
        verdict.message = "the checker cannot fork";
        return verdict;
    }
    if (pid == 0) {
        close(fds[0]);
        const SequenceVerdict here = run_sequence_here(api_, calls);
        write_all(fds[1], here.failed ? std::to_string(here.failing_call) + " " +
                                            one_line(here.message) + "\n"
                                      : std::string("ok\n"));
        _exit(0);
    }
    close(fds[1]);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd fd{fds[0], POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (said == "ok\n") return verdict;
    verdict.failed = true;
    if (!said.empty() && said.back() == '\n') {
        const std::size_t space = said.find(' ');
        verdict.failing_call = std::stoul(said.substr(0, space));
        verdict.message = said.substr(space + 1, said.size() - space - 2);
    } else if (timed_out) {
        verdict.message = "did not finish within 5 s";
    } else if (WIFSIGNALED(status)) {
        verdict.message = "crashed with signal " + std::to_string(WTERMSIG(status));
    } else {
        verdict.message = "ended before finishing";
    }
    return verdict;
}

}  // namespace marrowfinch::vesk

#endif

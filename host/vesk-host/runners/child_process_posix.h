// POSIX: a forked copy of this process that reports to its parent in lines
// over a pipe, in its own process group: started, read until a deadline,
// seen to end, stopped. The case runner and the sequence runner both run
// their children this way.
#pragma once

#if !defined(_WIN32)

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowfinch::vesk {

class ChildProcess {
public:
    // Forks. The child runs `body` with the pipe's write end and ends with
    // the status it returns, without exit handlers; null, with `error`
    // saying why, when no child could be started.
    static std::unique_ptr<ChildProcess> start(const std::function<int(int report_fd)>& body,
                                               std::string& error);
    // Returns after `timeout`, sooner if one of `children` writes or ends.
    static void wait_for_any(const std::vector<ChildProcess*>& children,
                             std::chrono::milliseconds timeout);

    ChildProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Hands `sink` what the child has written since the last call, without
    // waiting; false once the child has closed its end.
    bool read(const std::function<void(std::string_view)>& sink);
    // The child's wait status once it has ended, else nothing.
    std::optional<int> ended();
    // Waits for the child to end; its wait status.
    int wait();
    // Ends the child and everything in its process group now, and waits.
    void stop();

private:
    pid_t pid_;
    int fd_;
    std::optional<int> status_;
};

// "crashed with signal 11 (SIGSEGV)", "exited with status 3 before finishing".
std::string describe_child_end(int status);

// Writes every byte, going on after a signal interrupts the write; stops
// quietly when the pipe is gone (the parent has stopped listening).
void write_all(int fd, std::string_view bytes);

}  // namespace marrowfinch::vesk

#endif

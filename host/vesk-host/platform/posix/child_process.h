// POSIX: a forked copy of this process that reports to its parent in lines
// over a pipe: started, read, seen to end, stopped. The case runner and the
// sequence runner both run their children this way, under the time limit
// that reporting_child.h holds them to.
// A case's child leads a process group of its own, and whatever it starts
// (the sequence runner's children, anything the plugin forks) stays in that
// group, so that ending the group when the case ends leaves nothing behind.
#pragma once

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
    enum class Kind {
        // Leads a new process group, ended with it; its stdout and stderr
        // go to a pipe of their own, read with read_output().
        group_leader,
        // Stays in this process's group and shares its stdout and stderr.
        member,
    };
    // Forks. The child runs `body` with the pipe's write end and ends with
    // the status it returns, without exit handlers; null, with `error`
    // saying why, when no child could be started.
    static std::unique_ptr<ChildProcess> start(const std::function<int(int report_fd)>& body,
                                               Kind kind, std::string& error);
    // Returns after `timeout`, sooner if one of `children` writes or ends.
    static void wait_for_any(const std::vector<ChildProcess*>& children,
                             std::chrono::milliseconds timeout);

    ChildProcess(pid_t pid, int fd, int output_fd, Kind kind)
        : pid_(pid), fd_(fd), output_fd_(output_fd), kind_(kind) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Hands `sink` what the child has written since the last call, without
    // waiting; false once the child has closed its end.
    bool read(const std::function<void(std::string_view)>& sink);
    // Likewise for what it wrote to stdout and stderr (a group leader's).
    void read_output(const std::function<void(std::string_view)>& sink);
    // The child's wait status once it has ended, else nothing. A group
    // leader's group is ended before the status is taken.
    std::optional<int> ended();
    // Waits for the child to end; its wait status.
    int wait();
    // Ends the child now, with its group when it leads one, and waits.
    void stop();

private:
    void end_group() const;

    pid_t pid_;
    int fd_;
    int output_fd_;
    Kind kind_;
    std::optional<int> status_;
};

// "crashed with signal 11 (SIGSEGV)", "exited with status 3 before finishing".
std::string describe_child_end(int status);

// Writes every byte, going on after a signal interrupts the write; stops
// quietly when the pipe is gone (the parent has stopped listening).
void write_all(int fd, std::string_view bytes);

}  // namespace marrowfinch::vesk

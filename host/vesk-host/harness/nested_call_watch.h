// A call made from inside the callback that never returns (a plugin that
// holds a lock of its own while it calls the callback, and takes it again
// in the inner call) would hold the case until its whole time limit ran out
// and be reported as a slow call. The watch ends the case's process well
// before that, with a verdict that says what happened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace marrowfinch::vesk {

// How the process that runs a case ends it with a verdict of its own: it
// reports `message` as the case's failure and exits, never returning. Set
// by the child that runs the case; with none set (every case in one
// process, for a debugger) calls are not watched.
using HungCallEnd = std::function<void(const std::string& message)>;
void end_hung_nested_calls_with(HungCallEnd end);

class NestedCallWatch {
public:
    explicit NestedCallWatch(std::chrono::duration<double> limit);
    NestedCallWatch(const NestedCallWatch&) = delete;
    NestedCallWatch& operator=(const NestedCallWatch&) = delete;
    NestedCallWatch(NestedCallWatch&&) = delete;
    NestedCallWatch& operator=(NestedCallWatch&&) = delete;
    ~NestedCallWatch();

    // Whether calls are watched in this process at all.
    static bool available();
    [[nodiscard]] std::chrono::duration<double> limit() const { return limit_; }

    // A call from inside the callback starts; `message_if_hung` is the
    // verdict should it not return in time. Calls nest: each start has its
    // finish.
    void start(std::string message_if_hung);
    void finish();

private:
    struct Watched {
        std::chrono::steady_clock::time_point deadline;
        std::string message;
    };
    void watch();

    std::chrono::duration<double> limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Watched> calls_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace marrowfinch::vesk

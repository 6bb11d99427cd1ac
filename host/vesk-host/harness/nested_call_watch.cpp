/*
 * Ends the process when a nested call outlives its limit. start() and finish() push and pop
 * deadlines on a stack shared under the mutex and wake the watcher thread, which waits on the top
 * entry. The ending function must be set before a deadline can run out.
 */
#include "harness/nested_call_watch.h"

#include <utility>

namespace marrowfinch::vesk {
namespace {

HungCallEnd& hung_call_end() {
    static HungCallEnd end;
    return end;
}

}  // namespace

void end_hung_nested_calls_with(HungCallEnd end) { hung_call_end() = std::move(end); }

bool NestedCallWatch::available() { return static_cast<bool>(hung_call_end()); }

NestedCallWatch::NestedCallWatch(std::chrono::duration<double> limit)
    : limit_(limit), thread_([this] { watch(); }) {}

NestedCallWatch::~NestedCallWatch() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the watcher cannot check the flag, miss the notification and
        // sleep on while join() waits.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void NestedCallWatch::start(std::string message_if_hung) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit_);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({deadline, std::move(message_if_hung)});
    }
    changed_.notify_all();
}

void NestedCallWatch::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!calls_.empty()) calls_.pop_back();
    }
    changed_.notify_all();
}

void NestedCallWatch::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (calls_.empty()) {
            changed_.wait(lock);
            continue;
        }
        // The innermost call is the one that cannot return while it waits.
        const Watched innermost = calls_.back();
        // The wait gives up the mutex, so the call may have finished just as time ran out; only an
        // unchanged deadline on top counts as hung.
        if (changed_.wait_until(lock, innermost.deadline) == std::cv_status::timeout &&
            !calls_.empty() && calls_.back().deadline == innermost.deadline) {
            const std::string message = calls_.back().message;
            lock.unlock();
            hung_call_end()(message);
            return;
        }
    }
}

}  // namespace marrowfinch::vesk

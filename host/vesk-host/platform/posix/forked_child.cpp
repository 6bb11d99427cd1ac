
/*
 * Adapts a forked ChildProcess to the ReportingProcess interface, so that a loop that knows only
 * the interface can read, poll and stop it. start_forked_child() forks and wraps the process;
 * read() then feeds its two pipes into the report, and ended() or stop() settles how it finished.
 */
#include "platform/posix/forked_child.h"

#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowfinch::vesk {
namespace {

class ForkedChild final : public ReportingProcess {
public:
    explicit ForkedChild(std::unique_ptr<ChildProcess> process) : process_(std::move(process)) {}

    [[nodiscard]] ChildProcess* process() const { return process_.get(); }

    void read(ChildReport& report) override {
        process_->read([&report](std::string_view bytes) { report.feed(bytes); });
        process_->read_output([&report](std::string_view bytes) { report.feed_output(bytes); });
    }

    std::optional<End> ended() override {
        const std::optional<int> status = process_->ended();
        if (!status) return std::nullopt;
        // The first value is true only for a normal exit with status 0 or 1, the two a case's
        // child returns after its verdict. Status 3 or a signal gives false, and the text says
        // which.
        return End{WIFEXITED(*status) && WEXITSTATUS(*status) <= 1, describe_child_end(*status)};
    }

    std::string stop() override {
        process_->stop();
        return "killed";
    }

private:
    // Destroying this closes the pipes but neither kills nor reaps the child; stop(), or ended()
    // once it has a result, does that.
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace

std::unique_ptr<ReportingProcess> start_forked_child(const std::function<int(int report_fd)>& body,
                                                     ChildProcess::Kind kind, std::string& error) {
    std::unique_ptr<ChildProcess> process = ChildProcess::start(body, kind, error);
    if (!process) return nullptr;
    return std::make_unique<ForkedChild>(std::move(process));
}

void ReportingProcess::wait_a_little(const std::vector<ReportingProcess*>& children) {
    std::vector<ChildProcess*> processes;
    processes.reserve(children.size());
    // The pointers collected here are borrowed, so the children must outlive the wait.
    for (const ReportingProcess* child : children) {
        // Every child on POSIX was started by start_forked_child above.
        processes.push_back(static_cast<const ForkedChild*>(child)->process());
    }
    // Short, so that exits and deadlines are noticed promptly.
    ChildProcess::wait_for_any(processes, std::chrono::milliseconds(10));
}

}  // namespace marrowfinch::vesk

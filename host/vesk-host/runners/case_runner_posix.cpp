// POSIX isolation: fork per case, the verdict over a pipe, the plugin's
// output over another, SIGKILL to the case's whole process group when it
// ends or runs out of time.
#if !defined(_WIN32)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "process/child_process_posix.h"
#include "runners/case_child.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {
namespace {

int be_the_child(const ConformanceCase& conformance_case, const IsolationOptions& options,
                 int result_fd) {
    const CaseResult result = run_case_here(
        conformance_case, options.library, options.settings,
        [result_fd](std::string_view text) { write_all(result_fd, step_line(text)); });
    write_all(result_fd, verdict_line(result));
    return result.passed() ? 0 : 1;
}

class ForkedChild final : public CaseChild {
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
        return End{WIFEXITED(*status) && WEXITSTATUS(*status) <= 1, describe_child_end(*status)};
    }

    std::string stop() override {
        process_->stop();
        return "killed";
    }

private:
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace

std::unique_ptr<CaseChild> CaseChild::start(const ConformanceCase& conformance_case,
                                            const IsolationOptions& options, std::string& error) {
    std::unique_ptr<ChildProcess> process = ChildProcess::start(
        [&](int result_fd) { return be_the_child(conformance_case, options, result_fd); },
        ChildProcess::Kind::group_leader, error);
    if (!process) return nullptr;
    return std::make_unique<ForkedChild>(std::move(process));
}

void CaseChild::wait_a_little(const std::vector<CaseChild*>& children) {
    std::vector<ChildProcess*> processes;
    processes.reserve(children.size());
    for (const CaseChild* child : children) {
        // Every child here was started by CaseChild::start above.
        processes.push_back(static_cast<const ForkedChild*>(child)->process());
    }
    // Short, so that exits and deadlines are noticed promptly.
    ChildProcess::wait_for_any(processes, std::chrono::milliseconds(10));
}

void run_case_child(const ConformanceCase& /*conformance_case*/, const std::string& /*library*/,
                    const CaseSettings& /*settings*/, unsigned long long /*result_handle*/) {
    // POSIX children are forked and never started this way.
    std::abort();
}

}  // namespace marrowfinch::vesk

#endif

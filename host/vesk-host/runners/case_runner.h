// Runs conformance cases: each in a child process of its own with a time
// limit, so that a crash or a hang of the plugin under test is a finding
// about one case and the run goes on; or all in this process, for a debugger.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cases/conformance_cases.h"

namespace marrowfinch::vesk {

// How one run of a case ended. Crashed and timed out are said by the
// runner that watched the child; skipped by the check when the library
// does not load.
enum class CaseStatus { passed, failed, crashed, timed_out, skipped };

struct CaseResult {
    CaseStatus status = CaseStatus::failed;
    std::string message;  // the reason, unless it passed
    double seconds = 0;
    std::string note;                  // worth knowing, pass or fail
    std::vector<std::string> details;  // lines shown below the verdict
    // What the plugin wrote to stdout and stderr while the case ran: the
    // first kKeptOutputBytes, and how much there was in all.
    std::string output;
    std::size_t output_bytes = 0;

    [[nodiscard]] bool passed() const { return status == CaseStatus::passed; }
    // A result with only its status and reason.
    static CaseResult ended(CaseStatus how, std::string reason) {
        CaseResult result;
        result.status = how;
        result.message = std::move(reason);
        return result;
    }
};

// Enough to see what a plugin says; a plugin that floods its output must
// not flood the report.
inline constexpr std::size_t kKeptOutputBytes = 4096;

// Runs one case here: a case that reads the file reads it; any other loads
// the library afresh. `steps` hears of each
// call into the plugin before it is made.
CaseResult run_case_here(const ConformanceCase& conformance_case, const std::string& library,
                         const StepSink& steps);

struct IsolationOptions {
    std::string library;
    double timeout_seconds = 10;
    std::size_t jobs = 0;                      // cases at once; 0 for all
    std::string self_executable;               // Windows: what to start for each case
    std::vector<std::string> child_arguments;  // Windows: settings handed on to each case
};

using ResultSink = std::function<void(std::size_t index, const CaseResult& result)>;

// Results arrive in the order of `cases`, each as soon as it and all before
// it are done.
void run_cases_isolated(const std::vector<const ConformanceCase*>& cases,
                        const IsolationOptions& options, const ResultSink& report);

// Windows: the child side. Runs the case and writes its steps and verdict
// to the inherited pipe `result_handle`; never returns.
[[noreturn]] void run_case_child(const ConformanceCase& conformance_case,
                                 const std::string& library, unsigned long long result_handle);

// "2", "0.5": a time limit as the user wrote it.
std::string seconds_text(double seconds);

// The line protocol between a child and its parent.
std::string step_line(std::string_view text);
// The verdict, after its note and detail lines.
std::string verdict_line(const CaseResult& result);

// Collects what a child has said so far and turns its end into a result.
class ChildReport {
public:
    ChildReport() = default;
    // `steps` hears each step as it arrives.
    explicit ChildReport(StepSink steps) : steps_(std::move(steps)) {}
    void feed(std::string_view bytes);
    // What the child wrote to stdout and stderr.
    void feed_output(std::string_view bytes);
    [[nodiscard]] bool has_verdict() const { return has_verdict_; }
    [[nodiscard]] CaseResult verdict() const;
    // The last step the child announced, empty before the first.
    [[nodiscard]] const std::string& last_step() const { return last_step_; }
    // For a child that ended without a verdict (crashed) or ran out of time.
    [[nodiscard]] CaseResult failure(CaseStatus status, const std::string& how) const;

private:
    StepSink steps_;
    std::string pending_;
    std::string last_step_;
    std::string note_;
    std::vector<std::string> details_;
    bool has_verdict_ = false;
    CaseResult verdict_;
    std::string output_;
    std::size_t output_bytes_ = 0;
};

}  // namespace marrowfinch::vesk

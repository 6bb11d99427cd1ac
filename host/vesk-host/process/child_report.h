// The line protocol between a child process that runs a case (or a
// sequence) and its parent: a step line before each call, notes, details
// and why the library did not open, then the verdict; and what the parent
// makes of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "harness/case_result.h"
#include "harness/case_settings.h"

namespace marrowfinch::vesk {

// "did not finish within 2 s": how a child that ran out of time ended.
std::string out_of_time(double seconds);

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
    std::string fault_;  // what the child's fault handler made of its crash
    std::vector<std::string> details_;
    host::OpenError open_error_ = host::OpenError::none;
    bool has_verdict_ = false;
    CaseResult verdict_;
    std::string output_;
    std::size_t output_bytes_ = 0;
};

}  // namespace marrowfinch::vesk

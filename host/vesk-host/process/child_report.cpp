#include "process/child_report.h"

#include <charconv>

namespace marrowfinch::vesk {
namespace {

// A newline ends a message, so one inside the text would cut it in two: "a\nb" goes out as "a b".
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace

std::string out_of_time(double seconds) { return "did not finish within " + seconds_text(seconds); }

std::string step_line(std::string_view text) { return "step " + one_line(text) + "\n"; }

std::string verdict_line(const CaseResult& result) {
    std::string lines;
    if (!result.note.empty()) lines += "note " + one_line(result.note) + "\n";
    for (const std::string& detail : result.details) lines += "detail " + one_line(detail) + "\n";
    if (result.open_error != host::OpenError::none) {
        lines += "open-error " + std::to_string(static_cast<int>(result.open_error)) + "\n";
    }
    if (result.passed()) return lines + "pass\n";
    return lines + (result.status == CaseStatus::error ? "error " : "fail ") +
           one_line(result.message) + "\n";
}

void ChildReport::feed(std::string_view bytes) {
    pending_ += bytes;
    std::size_t end = 0;
    while ((end = pending_.find('\n')) != std::string::npos) {
        const std::string_view line = std::string_view(pending_).substr(0, end);
        if (line.substr(0, 5) == "step ") {
            last_step_ = line.substr(5);
            if (steps_) steps_(last_step_);
        } else if (line.substr(0, 5) == "note ") {
            note_ = line.substr(5);
        } else if (line.substr(0, 6) == "fault ") {
            fault_ = line.substr(6);
        } else if (line.substr(0, 7) == "detail ") {
            details_.emplace_back(line.substr(7));
        } else if (line.substr(0, 11) == "open-error ") {
            const std::string_view number = line.substr(11);
            int error = 0;
            std::from_chars(number.data(), number.data() + number.size(), error);
            open_error_ = static_cast<host::OpenError>(error);
        } else if (line == "pass") {
            has_verdict_ = true;
            verdict_.status = CaseStatus::passed;
        } else if (line.substr(0, 5) == "fail " || line.substr(0, 6) == "error ") {
            has_verdict_ = true;
            const bool error = line.front() == 'e';
            verdict_.status = error ? CaseStatus::error : CaseStatus::failed;
            verdict_.message = line.substr(error ? 6 : 5);
        }
        if (has_verdict_) {
            verdict_.note = note_;
            verdict_.details = details_;
            verdict_.open_error = open_error_;
        }
        pending_.erase(0, end + 1);
    }
}

// Counts every byte but keeps only the first kKeptOutputBytes: with room for 10 and 25 arriving,
// 10 are kept and 25 counted.
void ChildReport::feed_output(std::string_view bytes) {
    output_bytes_ += bytes.size();
    if (output_.size() < kKeptOutputBytes) {
        output_.append(bytes.substr(0, kKeptOutputBytes - output_.size()));
    }
}

CaseResult ChildReport::verdict() const {
    CaseResult result = verdict_;
    result.output = output_;
    result.output_bytes = output_bytes_;
    return result;
}

CaseResult ChildReport::failure(CaseStatus status, const std::string& how) const {
    CaseResult result;
    result.output = output_;
    result.output_bytes = output_bytes_;
    result.status = status;
    result.message = how;
    if (!fault_.empty()) result.message += ": " + fault_;
    if (!last_step_.empty()) result.message += ", during " + last_step_;
    result.details = details_;
    return result;
}

}  // namespace marrowfinch::vesk

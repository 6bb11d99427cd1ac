#include "reports/text_report.h"

#include <string>

#include "console/console_output.h"
#include "reports/plugin_output.h"

namespace marrowfinch::vesk {

void print_case_line(const ConformanceCase& conformance_case, const CaseResult& result,
                     std::size_t run, std::size_t runs) {
    std::string line = (result.passed() ? "ok    " : "FAIL  ") + name_with_tags(conformance_case);
    if (runs > 1) line += " (run " + std::to_string(run + 1) + " of " + std::to_string(runs) + ")";
    if (!result.passed()) line += ": " + result.message;
    std::string note = result.note;
    if (result.passed()) {
        if (const std::string wrote = output_note(result); !wrote.empty()) {
            note += (note.empty() ? "" : "; ") + wrote;
        }
    }
    if (!note.empty()) line += " (" + note + ")";
    print_line(stdout, line);
    for (const std::string& detail : result.details) print_line(stdout, detail);
    if (!result.passed()) {
        for (const std::string& output : output_lines(result)) print_line(stdout, output);
    }
}

void print_text_summary(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes) {
    std::string text = std::to_string(CheckSummary::count_passed(outcomes)) + " passed, " +
                       std::to_string(CheckSummary::count_failed(outcomes)) + " failed";
    if (const std::size_t skipped = CheckSummary::count_skipped(outcomes); skipped > 0) {
        text += ", " + std::to_string(skipped) + " not run because the library does not load";
    }
    if (summary.repeat > 1) text += " (each case run " + std::to_string(summary.repeat) + " times)";
    print_line(stdout, text);
}

}  // namespace marrowfinch::vesk

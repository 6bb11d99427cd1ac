/*
 * Turns results into lines for the terminal or a file. case_lines builds the lines for one run of
 * one case, and both print_case_line and text_report use it, so what is shown live and what is
 * saved have the same content. text_summary makes the closing line of totals, which text_report
 * appends after the runs.
 */
#include "reports/text_report.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console/console_output.h"
#include "reports/plugin_output.h"

namespace marrowfinch::vesk {

// `run` counts from zero and is shown from one: run 0 of 5 reads "(run 1 of 5)", and with a single
// run nothing is added. The first line holds label, name, message and note; detail lines follow,
// then the plugin's output unless the case passed.
std::vector<std::string> case_lines(const ConformanceCase& conformance_case,
                                    const CaseResult& result, std::size_t run, std::size_t runs) {
    // The labels are padded to the same width so that the case names line up.
    const char* label = "FAIL  ";
    if (result.passed()) {
        label = "ok    ";
    } else if (result.status == CaseStatus::skipped) {
        label = "skip  ";
    } else if (result.status == CaseStatus::error) {
        label = "error ";
    }
    std::string line = label + name_with_tags(conformance_case);
    if (runs > 1) line += " (run " + std::to_string(run + 1) + " of " + std::to_string(runs) + ")";
    if (!result.passed()) line += ": " + result.message;
    std::string note = result.note;
    if (result.passed()) {
        // A passed case only mentions how much the plugin wrote, joined to its own note by "; ".
        // For the others the output itself is listed below.
        if (const std::string wrote = output_note(result); !wrote.empty()) {
            note += (note.empty() ? "" : "; ") + wrote;
        }
    }
    if (!note.empty()) line += " (" + note + ")";
    std::vector<std::string> lines{line};
    lines.insert(lines.end(), result.details.begin(), result.details.end());
    if (!result.passed()) {
        const std::vector<std::string> output = output_lines(result);
        lines.insert(lines.end(), output.begin(), output.end());
    }
    return lines;
}

void print_case_line(const ConformanceCase& conformance_case, const CaseResult& result,
                     std::size_t run, std::size_t runs) {
    for (const std::string& line : case_lines(conformance_case, result, run, runs)) {
        print_line(stdout, line);
    }
}

std::string text_summary(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes) {
    std::string text = std::to_string(CheckSummary::count_passed(outcomes)) + " passed, " +
                       std::to_string(CheckSummary::count_failed(outcomes)) + " failed";
    if (const std::size_t errors = CheckSummary::count_errors(outcomes); errors > 0) {
        text += ", " + std::to_string(errors) + (errors == 1 ? " error" : " errors");
    }
    // One count for each reason, in the order the reasons first come.
    std::vector<std::pair<std::string, std::size_t>> skipped;
    for (const CaseOutcome& outcome : outcomes) {
        if (outcome.status() != CaseStatus::skipped) continue;
        const std::string reason = outcome.reason();
        // A linear search keeps the reasons in first-seen order, which a map sorted by key would
        // not. Skips for reasons A, B, A give "2 not run because A, 1 not run because B".
        const auto same = std::find_if(skipped.begin(), skipped.end(),
                                       [&](const auto& seen) { return seen.first == reason; });
        if (same == skipped.end()) {
            skipped.emplace_back(reason, 1);
        } else {
            ++same->second;
        }
    }
    for (const auto& [reason, count] : skipped) {
        text += ", " + std::to_string(count) + " not run because " + reason;
    }
    if (summary.repeat > 1) text += " (each case run " + std::to_string(summary.repeat) + " times)";
    return text;
}

std::string text_report(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes) {
    std::string text;
    if (!summary.notice.empty()) text += "note: " + summary.notice + "\n";
    // Run by run, as the terminal shows them.
    for (std::size_t run = 0; run < summary.repeat; ++run) {
        for (const CaseOutcome& outcome : outcomes) {
            // An outcome may hold fewer runs than the repeat count; the missing ones are left out
            // instead of being read past the end.
            if (run >= outcome.runs.size()) continue;
            for (const std::string& line :
                 case_lines(*outcome.conformance_case, outcome.runs[run], run, summary.repeat)) {
                text += line + "\n";
            }
        }
    }
    return text + text_summary(summary, outcomes) + "\n";
}

}  // namespace marrowfinch::vesk

/*
 * Builds one JSON object from the summary and the outcomes: the library, notice, settings and
 * totals first, then the "cases" array. Each case's status is worked out once and decides whether
 * its entry carries "skipped", "error", "message" or none of them. Keys come out in the order they
 * are inserted.
 */
#include "reports/json_report.h"

#include <nlohmann/json.hpp>

namespace marrowfinch::vesk {

std::string json_report(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes) {
    nlohmann::ordered_json cases = nlohmann::ordered_json::array();
    for (const CaseOutcome& outcome : outcomes) {
        const ConformanceCase& c = *outcome.conformance_case;
        const CaseStatus status = outcome.status();
        nlohmann::ordered_json entry = {{"name", c.name}, {"passed", status == CaseStatus::passed}};
        entry["tags"] = c.tags;
        if (status == CaseStatus::skipped) {
            entry["skipped"] = outcome.reason();
        } else {
            // With repeats, the note, details and output shown all belong to this one run; they
            // are not merged from the others.
            const CaseResult& run = outcome.telling_run();
            if (status == CaseStatus::error) {
                entry["error"] = outcome.reason();
            } else if (status != CaseStatus::passed) {
                entry["message"] = outcome.reason();
            }
            if (!run.note.empty()) entry["note"] = run.note;
            if (!run.details.empty()) entry["details"] = run.details;
            if (run.output_bytes > 0) {
                entry["output"] = run.output;
                entry["output_bytes"] = run.output_bytes;
            }
            if (summary.repeat > 1) entry["runs"] = outcome.runs_made();
        }
        entry["seconds"] = outcome.seconds();
        entry["description"] = c.description;
        cases.push_back(std::move(entry));
    }
    nlohmann::ordered_json report = {{"library", summary.library}};
    if (!summary.notice.empty()) report["notice"] = summary.notice;
    // The first assignment creates the "settings" object, so the key is absent when there are no
    // settings, and a repeated name keeps its last value.
    for (const auto& [name, value] : summary.settings) report["settings"][name] = value;
    report["passed"] = CheckSummary::count_passed(outcomes);
    report["failed"] = CheckSummary::count_failed(outcomes);
    report["errors"] = CheckSummary::count_errors(outcomes);
    report["skipped"] = CheckSummary::count_skipped(outcomes);
    report["cases"] = std::move(cases);
    // By default dump throws on ill-formed UTF-8, which a plugin's output may hold; with replace
    // such bytes become U+FFFD.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace marrowfinch::vesk

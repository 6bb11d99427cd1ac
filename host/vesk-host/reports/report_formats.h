// The forms a check's report takes, by the names --report gives them: each
// a pure function of the run's summary and its cases' outcomes. A new form
// is a file of its own here and one entry in report_formats().
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reports/case_outcome.h"

namespace marrowfinch::vesk {

struct ReportFormat {
    std::string_view name;
    std::string (*render)(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes);
};

// "text" first: the report on stdout unless another is asked to go there.
std::span<const ReportFormat> report_formats();
// "text, json, junit", for the help and for a complaint.
std::string report_format_names();

// One report asked for: its form and its file, empty for stdout.
struct ReportRequest {
    const ReportFormat* format = nullptr;
    std::string file;
};

// The reports that `texts` ("json", "junit=FILE", as --report gives them)
// ask for, a text report on stdout among them when none other goes there;
// false, with `error` set, for a form of no name here or two on stdout.
bool read_report_requests(const std::vector<std::string>& texts,
                          std::vector<ReportRequest>& requests, std::string& error);

}  // namespace marrowfinch::vesk

/*
 * Holds the table of report forms and turns the texts given to --report into requests that point
 * into it. The lookup, the list of names in complaints and the default report all read the same
 * table, so its order matters: the first entry is the default.
 */
#include "reports/report_formats.h"

#include <array>

#include "reports/json_report.h"
#include "reports/junit_report.h"
#include "reports/text_report.h"

namespace marrowfinch::vesk {
namespace {

constexpr std::array<ReportFormat, 3> kFormats = {{
    {"text", text_report},
    {"json", json_report},
    {"junit", junit_report},
}};

}  // namespace

std::span<const ReportFormat> report_formats() { return kFormats; }

std::string report_format_names() {
    std::string names;
    for (const ReportFormat& format : kFormats) {
        names += (names.empty() ? "" : ", ") + std::string(format.name);
    }
    return names;
}

bool read_report_requests(const std::vector<std::string>& texts,
                          std::vector<ReportRequest>& requests, std::string& error) {
    requests.clear();
    bool stdout_taken = false;
    for (const std::string& text : texts) {
        // Only the first '=' divides form from file, so "json=a=b" asks for the file "a=b".
        // Without one, npos makes the whole text the name.
        const std::size_t equals = text.find('=');
        const std::string_view name = std::string_view(text).substr(0, equals);
        ReportRequest request;
        for (const ReportFormat& format : kFormats) {
            // The table has static storage, so this pointer stays valid for as long as the program
            // runs.
            if (format.name == name) request.format = &format;
        }
        if (request.format == nullptr) {
            error = "--report " + text + ": no report form is named \"" + std::string(name) +
                    "\" (there are " + report_format_names() + ")";
            return false;
        }
        if (equals != std::string::npos) {
            request.file = text.substr(equals + 1);
            if (request.file.empty()) {
                error = "--report " + text + ": no FILE after the '=' (leave it out for stdout)";
                return false;
            }
        } else if (stdout_taken) {
            error = "--report " + text +
                    ": another report goes to stdout already; give one of "
                    "them a FILE (--report FORMAT=FILE)";
            return false;
        } else {
            stdout_taken = true;
        }
        requests.push_back(std::move(request));
    }
    // "junit=r.xml" alone therefore yields two requests, text on stdout and then junit in the
    // file, while "json" alone yields just itself.
    if (!stdout_taken) requests.insert(requests.begin(), ReportRequest{kFormats.data(), {}});
    return true;
}

}  // namespace marrowfinch::vesk

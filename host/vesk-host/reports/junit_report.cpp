/*
 * Writes the outcomes as XML by appending to a string, so text that varies has to go through
 * attribute() or xml_text() to be escaped. The totals are worked out first because they stand in
 * the opening tags; then come the optional properties and one testcase for each outcome. The
 * status of an outcome picks the child elements, and the run that tells its story supplies the
 * details, note and output.
 */
#include "reports/junit_report.h"

#include <cstdio>

#include "console/text_display.h"
#include "reports/plugin_output.h"

namespace marrowfinch::vesk {
namespace {

// Fixed to three decimals, so 1.5 gives "1.500" and anything under half a millisecond shows as
// "0.000".
std::string seconds_attribute(double seconds) {
    char text[32];
    static_cast<void>(std::snprintf(text, sizeof text, "%.3f", seconds));
    return text;
}

// Starts with a space, so results can be chained straight after an element name or each other. The
// value is escaped before it is quoted, so a quote inside it cannot end the attribute; the name is
// written as it is and must already be a valid XML name.
std::string attribute(std::string_view name, std::string_view value) {
    std::string text = " ";
    text += name;
    text += '=';
    text += in_quotes(xml_text(value));
    return text;
}

// "threads.exact_count" belongs to the class "threads".
std::string class_name(const std::string& case_name) {
    // With no dot, find gives npos and substr keeps the whole name: "threads.exact_count" becomes
    // "vesk-host.threads", and "threads" gives the same.
    const std::size_t dot = case_name.find('.');
    return "vesk-host." + case_name.substr(0, dot);
}

}  // namespace

std::string xml_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_utf8_piece(bytes, [&out](std::string_view piece, bool well_formed) {
        // Ill-formed bytes would make the whole document unreadable to an XML parser, so they go
        // out in their displayable form.
        if (!well_formed) {
            out += displayable(piece);
            return;
        }
        // A well-formed piece of more than one byte is a non-ASCII character; markup is all ASCII,
        // so it can be copied unchanged.
        if (piece.size() > 1) {
            out.append(piece);
            return;
        }
        // Unsigned, so that the range test in the default branch compares byte values and not a
        // possibly negative char.
        const auto byte = static_cast<unsigned char>(piece[0]);
        switch (byte) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // A parser turns a raw line break or tab in an attribute into a space; character
            // references keep both, and read the same in element text.
            case '\n':
                out += "&#10;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                if (byte < 0x20U || byte == 0x7FU) {
                    out += displayable(piece);
                } else {
                    out += static_cast<char>(byte);
                }
        }
    });
    return out;
}

std::string junit_report(const CheckSummary& summary, const std::vector<CaseOutcome>& outcomes) {
    double total_seconds = 0;
    for (const CaseOutcome& outcome : outcomes) total_seconds += outcome.seconds();
    // The same attributes serve the outer and the inner element, since there is just one suite.
    // "tests" counts every outcome, skipped ones included.
    const std::string counts =
        attribute("tests", std::to_string(outcomes.size())) +
        attribute("failures", std::to_string(CheckSummary::count_failed(outcomes))) +
        attribute("errors", std::to_string(CheckSummary::count_errors(outcomes))) +
        attribute("skipped", std::to_string(CheckSummary::count_skipped(outcomes))) +
        attribute("time", seconds_attribute(total_seconds));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites" + attribute("name", "vesk-host check") + counts + ">\n";
    xml += "  <testsuite" + attribute("name", summary.library) + counts + ">\n";
    if (!summary.settings.empty() || !summary.notice.empty()) {
        xml += "    <properties>\n";
        for (const auto& [name, value] : summary.settings) {
            xml += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
        }
        if (!summary.notice.empty()) {
            xml += "      <property" + attribute("name", "notice") +
                   attribute("value", summary.notice) + "/>\n";
        }
        xml += "    </properties>\n";
    }
    for (const CaseOutcome& outcome : outcomes) {
        const ConformanceCase& c = *outcome.conformance_case;
        xml += "    <testcase" + attribute("classname", class_name(c.name)) +
               attribute("name", c.name) + attribute("time", seconds_attribute(outcome.seconds()));
        const CaseStatus status = outcome.status();
        const CaseResult& run = outcome.telling_run();
        const std::string output = output_text(run);
        // A passed case with nothing to show closes its element here; the other cases get a body
        // and a closing tag below.
        if (status == CaseStatus::passed && run.note.empty() && output.empty()) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        if (status == CaseStatus::skipped) {
            xml += "      <skipped" + attribute("message", outcome.reason()) + "/>\n";
        } else {
            if (status != CaseStatus::passed) {
                const std::string reason = outcome.reason();
                // The message attribute holds the reason alone, while the element text repeats it
                // with the detail lines after it.
                std::string body = reason;
                for (const std::string& detail : run.details) body += "\n" + detail;
                const bool error = status == CaseStatus::error;
                const std::string element = error ? "error" : "failure";
                xml += "      <" + element;
                xml += attribute("message", reason);
                xml += attribute("type", error ? "checker" : "conformance");
                xml += '>';
                xml += xml_text(body);
                xml += "</" + element + ">\n";
            }
            // Passed and failing cases both reach this, so a passing case's note and output are
            // kept too; the note comes first, on lines of its own.
            std::string out = run.note;
            if (!output.empty()) out += (out.empty() ? "" : "\n") + output;
            if (!out.empty()) xml += "      <system-out>" + xml_text(out) + "</system-out>\n";
        }
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

}  // namespace marrowfinch::vesk

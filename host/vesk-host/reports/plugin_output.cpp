/*
 * Turns what a plugin wrote during a case into a short size note, indented terminal lines, or one
 * raw text. The three give an empty result when output_bytes is 0, and the last two share a
 * heading.
 */
#include "reports/plugin_output.h"

#include <string_view>

#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

std::string heading(const CaseResult& result) {
    std::string text = "output of the plugin (" + std::to_string(result.output_bytes) + " bytes";
    // With 4096 bytes kept of 10000, the heading reads "(10000 bytes, the first 4096 shown):".
    if (result.output.size() < result.output_bytes) {
        text += ", the first " + std::to_string(result.output.size()) + " shown";
    }
    return text + "):";
}

}  // namespace

std::string output_note(const CaseResult& result) {
    if (result.output_bytes == 0) return {};
    return "wrote " + std::to_string(result.output_bytes) + " bytes to stdout and stderr";
}

std::vector<std::string> output_lines(const CaseResult& result) {
    std::vector<std::string> lines;
    if (result.output_bytes == 0) return lines;
    lines.push_back("  " + heading(result));
    std::string_view rest = result.output;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back("  | " + displayable(rest.substr(0, end)));
        // The newline goes with its line, so "a\n" gives one line and "a\n\nb" gives three.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return lines;
}

std::string output_text(const CaseResult& result) {
    if (result.output_bytes == 0) return {};
    return heading(result) + "\n" + result.output;
}

}  // namespace marrowfinch::vesk

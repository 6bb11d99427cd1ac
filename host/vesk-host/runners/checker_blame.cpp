/*
 * Rewrites a crash or timeout of a case that only reads the library file as a checker error, and
 * passes other results through unchanged.
 */
#include "runners/checker_blame.h"

#include <utility>

namespace marrowfinch::vesk {

CaseResult blamed_where_it_belongs(const ConformanceCase& conformance_case, CaseResult result) {
    if (!conformance_case.reads_file_only()) return result;
    if (result.status != CaseStatus::crashed && result.status != CaseStatus::timed_out) {
        return result;
    }
    result.status = CaseStatus::error;
    result.message =
        "the checker itself failed while reading the library file, which runs none "
        "of the plugin's code: " +
        result.message;
    // What the process wrote is the checker's own words.
    if (!result.output.empty()) {
        result.details.push_back("the checker's own output: " + result.output);
    }
    // Cleared only after the text has been copied into the details, so that it is not shown as the
    // plugin's output.
    result.output.clear();
    result.output_bytes = 0;
    return result;
}

}  // namespace marrowfinch::vesk

// What a plugin wrote to stdout and stderr during a case, as the reports
// show it: bounded whatever the plugin writes, and never a bare line among
// the cases.
#pragma once

#include <string>
#include <vector>

#include "harness/case_result.h"

namespace marrowfinch::vesk {

// "wrote 14 bytes to stdout and stderr", or empty when it wrote nothing.
std::string output_note(const CaseResult& result);

// A heading that states the full size, then the kept bytes line by line,
// escaped for the terminal; empty when it wrote nothing.
std::vector<std::string> output_lines(const CaseResult& result);

// The heading and the kept bytes as they are, for formats that escape
// them themselves; empty when it wrote nothing.
std::string output_text(const CaseResult& result);

}  // namespace marrowfinch::vesk

// The one table of conformance cases: what any library of this ABI must do,
// case by case. Every case starts from a freshly loaded library.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/case_context.h"

namespace marrowfinch::vesk {

struct ConformanceCase {
    std::string name;         // dotted, lower case: the group, then what is checked
    std::string description;  // one line, for --list and reports
    std::function<void(CaseContext&)> run;
};

// The first case only loads the library; when it fails, nothing else can run.
inline constexpr std::string_view kLoadCaseName = "library.loads";

const std::vector<ConformanceCase>& conformance_cases();
const ConformanceCase* find_case(std::string_view name);

// The parts of the table, by subject.
void add_lifecycle_cases(std::vector<ConformanceCase>& cases);
void add_name_cases(std::vector<ConformanceCase>& cases);
void add_reply_cases(std::vector<ConformanceCase>& cases);
void add_echo_cases(std::vector<ConformanceCase>& cases);
void add_nested_cases(std::vector<ConformanceCase>& cases);
// Only where the heap can be watched (glibc).
void add_heap_cases(std::vector<ConformanceCase>& cases);

}  // namespace marrowfinch::vesk

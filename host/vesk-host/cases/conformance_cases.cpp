#include "cases/conformance_cases.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "console/console_output.h"

namespace marrowfinch::vesk {
namespace {

bool by_name(const ConformanceCase* a, const ConformanceCase* b) { return a->name < b->name; }

// Every case of the table by name, sorted. Two cases that share a name stop
// the checker at once, whatever it was asked to do: a name (all that a case
// child on Windows is given, and what --list, --filter and the reports
// show) must always mean one case.
std::vector<const ConformanceCase*> sorted_by_name(const std::vector<ConformanceCase>& table) {
    std::vector<const ConformanceCase*> sorted;
    sorted.reserve(table.size());
    for (const ConformanceCase& c : table) sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(), by_name);
    const auto twice = std::adjacent_find(
        sorted.begin(), sorted.end(),
        [](const ConformanceCase* a, const ConformanceCase* b) { return a->name == b->name; });
    if (twice != sorted.end()) {
        complain("two conformance cases are named " + (*twice)->name);
        std::abort();
    }
    return sorted;
}

std::vector<ConformanceCase> all_cases() {
    std::vector<ConformanceCase> table;
    // Loading and finding the entry points happens before every case;
    // this one does nothing more, so its failure means exactly that.
    table.emplace_back(std::string(kLoadCaseName),
                       "the library loads and exports the five entry points",
                       [](CaseContext& /*context*/) {});
    add_lifecycle_cases(table);
    add_name_cases(table);
    add_reply_cases(table);
    add_echo_cases(table);
    add_nested_cases(table);
    add_heap_cases(table);
    add_thread_cases(table);
    add_sequence_cases(table);
    add_binary_cases(table);
    add_hardening_case(table);
    return table;
}

struct CaseTable {
    std::vector<ConformanceCase> cases;
    std::vector<const ConformanceCase*> by_name;
};

const CaseTable& case_table() {
    static const CaseTable table = [] {
        CaseTable built{all_cases(), {}};
        built.by_name = sorted_by_name(built.cases);
        return built;
    }();
    return table;
}

}  // namespace

const std::vector<ConformanceCase>& conformance_cases() { return case_table().cases; }

bool ConformanceCase::has_tag(std::string_view tag) const {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

const ConformanceCase* find_case(std::string_view name) {
    const auto& index = case_table().by_name;
    const auto found = std::lower_bound(
        index.begin(), index.end(), name,
        [](const ConformanceCase* c, std::string_view wanted) { return c->name < wanted; });
    return found == index.end() || (*found)->name != name ? nullptr : *found;
}

}  // namespace marrowfinch::vesk

#include "cases/conformance_cases.h"

#include <algorithm>

namespace marrowfinch::vesk {

const std::vector<ConformanceCase>& conformance_cases() {
    static const std::vector<ConformanceCase> cases = [] {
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
    }();
    return cases;
}

bool ConformanceCase::has_tag(std::string_view tag) const {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

const ConformanceCase* find_case(std::string_view name) {
    const auto& cases = conformance_cases();
    const auto found = std::find_if(cases.begin(), cases.end(),
                                    [&](const ConformanceCase& c) { return c.name == name; });
    return found == cases.end() ? nullptr : &*found;
}

}  // namespace marrowfinch::vesk

// A vesk-host whose binary cases cannot run, for the tests of how skipped
// cases are reported: the cases that read the library file are there all
// the same, and every check reports them as skipped, with the reason.
#include "cases/binary_case_list.h"
#include "cases/conformance_cases.h"

namespace marrowfinch::vesk {

void add_binary_cases(std::vector<ConformanceCase>& cases) {
    for (const BinaryCaseEntry& entry : kBinaryCases) {
        ConformanceCase c =
            ConformanceCase::reading_file(std::string(entry.name), std::string(entry.description),
                                          [](FileCaseContext&) {}, {std::string(kTagBinary)});
        c.unavailable = "this vesk-host is built without its binary reader";
        cases.push_back(std::move(c));
    }
}

bool binary_cases_built_in() { return false; }

}  // namespace marrowfinch::vesk

#include "check/check_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <vector>

#include "cases/conformance_cases.h"
#include "console/console_output.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {
namespace {

struct Selection {
    std::vector<const ConformanceCase*> cases;
    bool ok = true;
};

Selection select_cases(const std::string& filter) {
    Selection selection;
    std::regex pattern;
    try {
        pattern = std::regex(filter.empty() ? std::string(".") : filter);
    } catch (const std::regex_error& error) {
        complain("--filter " + filter + " is not a regular expression: " + error.what());
        selection.ok = false;
        return selection;
    }
    for (const ConformanceCase& c : conformance_cases()) {
        if (std::regex_search(c.name, pattern)) selection.cases.push_back(&c);
    }
    return selection;
}

// The text report: one line per case as it completes, then the totals.
void print_result(const ConformanceCase& c, const CaseResult& result) {
    print_line(stdout,
               result.passed ? "ok    " + c.name : "FAIL  " + c.name + ": " + result.message);
}

nlohmann::ordered_json json_result(const ConformanceCase& c, const CaseResult& result) {
    nlohmann::ordered_json entry = {{"name", c.name}, {"passed", result.passed}};
    if (!result.passed) entry["message"] = result.message;
    entry["seconds"] = result.seconds;
    entry["description"] = c.description;
    return entry;
}

}  // namespace

int check_command(const CheckOptions& options) {
    if (!options.run_case.empty()) {
        const ConformanceCase* c = find_case(options.run_case);
        if (c == nullptr) {
            complain("no case named " + options.run_case);
            return 2;
        }
        run_case_child(*c, options.library, options.result_handle);
    }

    const Selection selection = select_cases(options.filter);
    if (!selection.ok) return 2;
    if (options.list) {
        for (const ConformanceCase* c : selection.cases) {
            std::string name = c->name;
            name.resize(std::max<std::size_t>(name.size() + 1, 48), ' ');
            print_line(stdout, name + c->description);
        }
        return 0;
    }
    if (selection.cases.empty()) {
        complain("no case matches --filter " + options.filter);
        return 2;
    }
    std::error_code ignored;
    if (!std::filesystem::exists(options.library, ignored)) {
        complain("no such file: " + options.library);
        return 2;
    }

    // Loading comes first: when that fails, no other case can say anything.
    std::vector<const ConformanceCase*> cases = {find_case(kLoadCaseName)};
    for (const ConformanceCase* c : selection.cases) {
        if (c->name != kLoadCaseName) cases.push_back(c);
    }
    const bool load_selected = cases.size() == selection.cases.size();

    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    nlohmann::ordered_json json_cases = nlohmann::ordered_json::array();
    const auto record = [&](const ConformanceCase& c, const CaseResult& result) {
        if (result.passed) {
            ++passed;
        } else {
            ++failed;
        }
        if (options.json) {
            json_cases.push_back(json_result(c, result));
        } else {
            print_result(c, result);
        }
    };

    const auto run_batch = [&](const std::vector<const ConformanceCase*>& batch,
                               const ResultSink& sink) {
        if (options.in_process) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                sink(i, run_case_here(*batch[i], options.library, {}));
            }
        } else {
            IsolationOptions isolation{options.library, options.timeout_seconds, options.jobs,
                                       options.self_executable};
            run_cases_isolated(batch, isolation, sink);
        }
    };

    bool loads = false;
    const std::vector<const ConformanceCase*> load_batch = {cases.front()};
    run_batch(load_batch, [&](std::size_t /*index*/, const CaseResult& result) {
        loads = result.passed;
        if (load_selected || !result.passed) record(*cases.front(), result);
    });
    const std::vector<const ConformanceCase*> rest(cases.begin() + 1, cases.end());
    if (loads) {
        run_batch(rest, [&](std::size_t index, const CaseResult& result) {
            record(*rest[index], result);
        });
    } else {
        skipped = rest.size();
    }

    if (options.json) {
        const nlohmann::json report = {{"library", options.library},
                                       {"passed", passed},
                                       {"failed", failed},
                                       {"skipped", skipped},
                                       {"cases", json_cases}};
        print_line(stdout, report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
        std::string summary =
            std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
        if (skipped > 0) {
            summary +=
                ", " + std::to_string(skipped) + " not run because the library does not load";
        }
        print_line(stdout, summary);
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace marrowfinch::vesk

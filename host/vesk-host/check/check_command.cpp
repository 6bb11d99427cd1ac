#include "check/check_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "binary/file_kind.h"
#include "cases/conformance_cases.h"
#include "console/console_output.h"
#include "harness/case_settings.h"
#include "reports/case_outcome.h"
#include "reports/json_report.h"
#include "reports/junit_report.h"
#include "reports/text_report.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {
namespace {

struct Selection {
    std::vector<const ConformanceCase*> cases;
    bool ok = true;
};

bool has_any_tag(const ConformanceCase& c, const std::vector<std::string>& tags) {
    return std::any_of(tags.begin(), tags.end(),
                       [&c](const std::string& t) { return c.has_tag(t); });
}

Selection select_cases(const CheckOptions& options) {
    Selection selection;
    std::regex pattern;
    try {
        pattern = std::regex(options.filter.empty() ? std::string(".") : options.filter);
    } catch (const std::regex_error& error) {
        complain("--filter " + options.filter + " is not a regular expression: " + error.what());
        selection.ok = false;
        return selection;
    }
    for (const ConformanceCase& c : conformance_cases()) {
        if (!std::regex_search(c.name, pattern)) continue;
        if (!options.only_tags.empty() && !has_any_tag(c, options.only_tags)) continue;
        if (has_any_tag(c, options.skip_tags)) continue;
        selection.cases.push_back(&c);
    }
    return selection;
}

void list_cases(const std::vector<const ConformanceCase*>& cases) {
    for (const ConformanceCase* c : cases) {
        std::string name = name_with_tags(*c);
        name.resize(std::max<std::size_t>(name.size() + 1, 48), ' ');
        print_line(stdout, name + c->description);
    }
}

std::uint64_t seed_from_clock() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Small enough to type back in.
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::microseconds>(now).count()) %
               1000000000ULL +
           1;
}

class CheckRun {
public:
    CheckRun(const CheckOptions& options, std::vector<const ConformanceCase*> cases,
             bool show_passing_gate)
        : options_(options), cases_(std::move(cases)), show_passing_gate_(show_passing_gate) {
        outcomes_.reserve(cases_.size());
        for (const ConformanceCase* c : cases_) outcomes_.push_back({c, {}, {}});
    }

    // Runs every case `repeat` times; `file_only` for a library this system
    // cannot load.
    void run(bool file_only) {
        for (std::size_t run = 0; run < options_.repeat; ++run) run_once(run, file_only);
    }

    [[nodiscard]] const std::vector<CaseOutcome>& outcomes() const { return outcomes_; }

private:
    void run_batch(const std::vector<std::size_t>& indexes, std::size_t run,
                   const std::function<void(std::size_t, const CaseResult&)>& done) {
        std::vector<const ConformanceCase*> batch;
        batch.reserve(indexes.size());
        for (const std::size_t i : indexes) batch.push_back(cases_[i]);
        const auto sink = [&](std::size_t at, const CaseResult& result) {
            const std::size_t index = indexes[at];
            outcomes_[index].runs.push_back(result);
            const bool quiet_gate =
                cases_[index]->name == kLoadCaseName && result.passed && !show_passing_gate_;
            if (!options_.json && !quiet_gate) {
                print_case_line(*cases_[index], result, run, options_.repeat);
            }
            if (done) done(index, result);
        };
        if (options_.in_process) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                sink(i, run_case_here(*batch[i], options_.library, {}));
            }
        } else {
            const IsolationOptions isolation{options_.library, options_.timeout_seconds,
                                             options_.jobs, options_.self_executable,
                                             case_settings_arguments()};
            run_cases_isolated(batch, isolation, sink);
        }
    }

    void run_once(std::size_t run, bool file_only) {
        // Loading comes first: when that fails, only cases that read the
        // file can say anything.
        std::vector<std::size_t> load_case;
        std::vector<std::size_t> rest;
        std::vector<std::size_t> file_cases;
        for (std::size_t i = 0; i < cases_.size(); ++i) {
            if (cases_[i]->reads_file_only()) {
                file_cases.push_back(i);
            } else if (cases_[i]->name == kLoadCaseName) {
                load_case.push_back(i);
            } else {
                rest.push_back(i);
            }
        }
        bool loads = !file_only;
        if (!file_only && !load_case.empty()) {
            run_batch(load_case, run,
                      [&loads](std::size_t, const CaseResult& r) { loads = r.passed; });
        }
        if (loads) {
            rest.insert(rest.end(), file_cases.begin(), file_cases.end());
            std::sort(rest.begin(), rest.end());
        } else {
            const std::string why =
                file_only ? "this system cannot load the library" : "the library does not load";
            for (const std::size_t i : rest) outcomes_[i].skipped_because = why;
            rest = file_cases;
        }
        if (!rest.empty()) run_batch(rest, run, {});
    }

    const CheckOptions& options_;
    std::vector<const ConformanceCase*> cases_;
    std::vector<CaseOutcome> outcomes_;
    bool show_passing_gate_;
};

}  // namespace

int check_command(const CheckOptions& options) {
    if (!options.run_case.empty()) {
        const ConformanceCase* c = find_case(options.run_case);
        if (c == nullptr) {
            complain("no case named " + options.run_case);
            return kCheckCouldNotRun;
        }
        run_case_child(*c, options.library, options.result_handle);
    }

    Selection selection = select_cases(options);
    if (!selection.ok) return kCheckCouldNotRun;
    if (options.list) {
        list_cases(selection.cases);
        return kCheckAllPassed;
    }
    if (selection.cases.empty()) {
        complain("no case matches the --filter and tags given");
        return kCheckCouldNotRun;
    }
    std::error_code ignored;
    if (!std::filesystem::exists(options.library, ignored)) {
        complain("no such file: " + options.library);
        return kCheckCouldNotRun;
    }

    CheckSummary summary;
    summary.library = options.library;
    summary.repeat = options.repeat;

    const FileKind kind = sniff_file_kind(options.library);
    const bool file_only = is_foreign(kind);
    std::vector<const ConformanceCase*> cases;
    if (file_only) {
        for (const ConformanceCase* c : selection.cases) {
            if (c->reads_file_only()) cases.push_back(c);
        }
        if (cases.empty()) {
            complain(options.library + " is " + kind.description +
                     ", which this system cannot load, and none of the selected cases reads "
                     "the file alone" +
                     (binary_cases_built_in()
                          ? ""
                          : " (this vesk-host is built without the binary reader)"));
            return kCheckCouldNotRun;
        }
        summary.notice =
            options.library + " is " + kind.description +
            ", which this system cannot load: running only the cases that read the file";
        if (const std::size_t left_out = selection.cases.size() - cases.size(); left_out > 0) {
            summary.notice +=
                " (" + std::to_string(left_out) + " selected cases call it and are left out)";
        }
    } else {
        // The load case runs first and always: nothing else can run without it.
        cases.push_back(find_case(kLoadCaseName));
        for (const ConformanceCase* c : selection.cases) {
            if (c->name != kLoadCaseName) cases.push_back(c);
        }
    }
    const bool load_selected = std::find(selection.cases.begin(), selection.cases.end(),
                                         find_case(kLoadCaseName)) != selection.cases.end();

    CaseSettings& settings = case_settings();
    const bool random_selected =
        std::any_of(cases.begin(), cases.end(),
                    [](const ConformanceCase* c) { return c->has_tag(kTagRandom); });
    if (random_selected) {
        if (settings.seed == 0) settings.seed = seed_from_clock();
        summary.settings.emplace_back("seed", std::to_string(settings.seed));
        if (settings.sequences != 0) {
            summary.settings.emplace_back("sequences", std::to_string(settings.sequences));
        }
    }
    if (std::any_of(cases.begin(), cases.end(),
                    [](const ConformanceCase* c) { return c->has_tag(kTagBeyondAbi); })) {
        summary.settings.emplace_back("threads", std::to_string(settings.threads));
    }

    if (!options.json && !summary.notice.empty()) print_line(stdout, "note: " + summary.notice);
    if (!options.json && random_selected) {
        print_line(stdout, "random sequences: --seed " + std::to_string(settings.seed) +
                               (settings.sequences != 0
                                    ? " --sequences " + std::to_string(settings.sequences)
                                    : std::string(" (as many as fit in about 2 s)")));
    }

    CheckRun check(options, cases, load_selected);
    check.run(file_only);
    std::vector<CaseOutcome> outcomes = check.outcomes();
    // A load case run only as a gate is reported only when it failed.
    if (!file_only && !load_selected && outcomes.front().passed()) outcomes.erase(outcomes.begin());

    if (options.json) {
        print_line(stdout, json_report(summary, outcomes));
    } else {
        print_text_summary(summary, outcomes);
    }
    if (!options.junit.empty()) {
        std::ofstream junit(options.junit, std::ios::binary | std::ios::trunc);
        junit << junit_report(summary, outcomes);
        junit.close();
        if (!junit) {
            complain("cannot write the JUnit report " + options.junit + ": " + last_system_error());
            return kCheckCouldNotRun;
        }
    }
    return CheckSummary::count_failed(outcomes) == 0 ? kCheckAllPassed : kCheckCaseFailed;
}

}  // namespace marrowfinch::vesk

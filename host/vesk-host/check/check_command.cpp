#include "check/check_command.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "cases/conformance_cases.h"
#include "console/console_output.h"
#include "harness/case_settings.h"
#include "marrowfinch/host.h"
#include "reports/case_outcome.h"
#include "reports/report_formats.h"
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

Selection select_cases(const CheckOptions& options,
                       const std::vector<ConformanceCase>& transcript_cases) {
    Selection selection;
    std::regex pattern;
    try {
        pattern = std::regex(options.filter.empty() ? std::string(".") : options.filter);
    } catch (const std::regex_error& error) {
        complain("--filter " + options.filter + " is not a regular expression: " + error.what());
        selection.ok = false;
        return selection;
    }
    const auto consider = [&](const ConformanceCase& c) {
        if (!std::regex_search(c.name, pattern)) return;
        if (!options.only_tags.empty() && !has_any_tag(c, options.only_tags)) return;
        if (has_any_tag(c, options.skip_tags)) return;
        selection.cases.push_back(&c);
    };
    for (const ConformanceCase& c : conformance_cases()) consider(c);
    for (const ConformanceCase& c : transcript_cases) consider(c);
    return selection;
}

void list_cases(const std::vector<const ConformanceCase*>& cases) {
    for (const ConformanceCase* c : cases) {
        std::string name = name_with_tags(*c);
        name.resize(std::max<std::size_t>(name.size() + 1, 48), ' ');
        print_line(stdout, name + c->description +
                               (c->runs_here() ? "" : " (skipped: " + c->unavailable_reason + ")"));
    }
}

// A case with a time budget of its own fits it inside the time limit, down
// to a least limit; below that, or below the least for any case, the check
// does not start.
bool time_limit_fits(const CheckOptions& options,
                     const std::vector<const ConformanceCase*>& cases) {
    const double limit = options.settings.time_limit_seconds;
    std::string budgeted;
    for (const ConformanceCase* c : cases) {
        if (c->has_tag(kTagRandom) || c->has_tag(kTagBeyondAbi)) {
            budgeted += (budgeted.empty() ? "" : ", ") + c->name;
        }
    }
    const double least =
        budgeted.empty() ? kLeastTimeLimitSeconds : kLeastTimeLimitWithBudgetSeconds;
    if (limit >= least) return true;
    std::ostringstream least_text;
    least_text << least;
    complain("--timeout " + seconds_text(limit) + " is too short: the least it takes is " +
             least_text.str() + " s" +
             (budgeted.empty() ? std::string()
                               : " with the cases that fit a time budget into it (" + budgeted +
                                     "); give --timeout " + least_text.str() +
                                     " or more, or leave them out with --skip-tag"));
    return false;
}

std::uint64_t seed_from_clock() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Small enough to type back in.
    return static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::microseconds>(now).count()) %
               1000000000ULL +
           1;
}

constexpr const char* kForeignLibrary = "it calls the library, which this system cannot load";

// What becomes of a case in a run where the library does or does not load:
// a case that reads the file runs either way. A library that does not load
// is the first reason a case that calls it does not run.
enum class Turn { runs, unavailable, needs_the_library };

Turn turn_of(const ConformanceCase& c, bool library_loads) {
    if (!library_loads && !c.reads_file_only()) return Turn::needs_the_library;
    if (!c.runs_here()) return Turn::unavailable;
    return Turn::runs;
}

constexpr const char* kPlantedUnavailable = "it is made unavailable for a test";

// For the checker's own tests: the named cases as if they could not run
// here, in copies held by `copies`, which outlive the selection.
void plant_unavailable(const std::vector<std::string>& names,
                       std::vector<const ConformanceCase*>& cases,
                       std::vector<ConformanceCase>& copies) {
    copies.reserve(cases.size());  // the pointers into it stay valid
    for (const ConformanceCase*& c : cases) {
        if (std::find(names.begin(), names.end(), c->name) == names.end()) continue;
        copies.push_back(*c);
        copies.back().unavailable_reason = kPlantedUnavailable;
        c = &copies.back();
    }
}

// Runs the selected cases, each `repeat` times, behind the gate: the case
// that only loads the library. It runs first in each repetition and decides
// what follows: when it fails, only the cases that read the file run, the
// others are skipped. It is reported when it was selected or when it failed.
class CheckRun {
public:
    // `live_text`: each case's lines go to stdout as it ends.
    CheckRun(const CheckOptions& options, const std::vector<const ConformanceCase*>& selected,
             bool live_text)
        : options_(options),
          live_text_(live_text),
          settings_(options.settings),
          planted_start_failures_(options.planted_start_failures) {
        const ConformanceCase* gate = find_case(kLoadCaseName);
        gate_selected_ = std::find(selected.begin(), selected.end(), gate) != selected.end();
        gate_.conformance_case = gate;
        for (const ConformanceCase* c : selected) {
            if (c != gate) outcomes_.push_back({c, {}});
        }
    }

    // Runs the first repetition's gate before anything is shown, so that
    // the library's own reason for not opening decides how the check goes
    // on: not at all for a missing file, on the file alone for a library of
    // another system.
    CaseResult open_library() {
        run_batch({&gate_}, 0, Shown::later);
        return gate_.runs.back();
    }

    // For a library this system cannot load: no gate, and only the cases
    // that run without the library; the others are reported as not run.
    // How many selected cases it leaves out.
    std::size_t read_file_only() {
        foreign_library_ = true;
        const std::size_t selected = outcomes_.size() + (gate_selected_ ? 1 : 0);
        if (gate_selected_) {
            gate_.runs.assign(options_.repeat,
                              CaseResult::ended(CaseStatus::skipped, kForeignLibrary));
        } else {
            gate_ = {};
        }
        return selected - cases().size();
    }

    // The cases that run, but the gate.
    [[nodiscard]] std::vector<const ConformanceCase*> cases() const {
        std::vector<const ConformanceCase*> cases;
        cases.reserve(outcomes_.size());
        for (const CaseOutcome& outcome : outcomes_) {
            if (!foreign_library_ || turn_of(*outcome.conformance_case, false) == Turn::runs) {
                cases.push_back(outcome.conformance_case);
            }
        }
        return cases;
    }

    CaseSettings& settings() { return settings_; }

    void run() {
        for (std::size_t run = 0; run < options_.repeat; ++run) run_once(run);
    }

    // Every case's outcome; the gate's only when selected or failed.
    [[nodiscard]] std::vector<CaseOutcome> outcomes() const {
        std::vector<CaseOutcome> shown;
        if (gate_.conformance_case != nullptr && (gate_selected_ || !gate_.passed())) {
            shown.push_back(gate_);
        }
        shown.insert(shown.end(), outcomes_.begin(), outcomes_.end());
        return shown;
    }

private:
    // When a result goes to the terminal: as it comes, as it comes unless
    // it passed, or not yet (the gate's first, shown in its turn).
    enum class Shown { always, unless_passed, later };

    // Runs the gate; whether the library loads, so that the cases that
    // call it can run. False without a gate, where no case calls it.
    bool library_loads(std::size_t run) {
        if (gate_.conformance_case == nullptr || foreign_library_) return false;
        const Shown shown = gate_selected_ ? Shown::always : Shown::unless_passed;
        if (run == 0) {
            show(*gate_.conformance_case, gate_.runs.back(), run, shown);
        } else {
            run_batch({&gate_}, run, shown);
        }
        return gate_.runs.back().passed();
    }

    void show(const ConformanceCase& c, const CaseResult& result, std::size_t run,
              Shown shown) const {
        if (!live_text_ || shown == Shown::later) return;
        if (shown == Shown::unless_passed && result.passed()) return;
        print_case_line(c, result, run, options_.repeat);
    }

    void run_batch(const std::vector<CaseOutcome*>& batch, std::size_t run,
                   Shown shown = Shown::always) {
        std::vector<const ConformanceCase*> cases;
        cases.reserve(batch.size());
        for (const CaseOutcome* outcome : batch) cases.push_back(outcome->conformance_case);
        const auto sink = [&](std::size_t at, const CaseResult& result) {
            batch[at]->runs.push_back(result);
            show(*cases[at], result, run, shown);
        };
        if (options_.in_process) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                sink(i, run_case_here(*cases[i], options_.library, settings_, {}));
            }
        } else {
            const IsolationOptions isolation{options_.library, settings_.time_limit_seconds,
                                             options_.jobs,    options_.self_executable,
                                             settings_,        &planted_start_failures_};
            run_cases_isolated(cases, isolation, sink);
        }
    }

    void run_once(std::size_t run) {
        const bool loads = library_loads(run);
        std::vector<CaseOutcome*> rest;
        for (CaseOutcome& outcome : outcomes_) {
            const ConformanceCase& c = *outcome.conformance_case;
            switch (turn_of(c, loads)) {
                case Turn::runs:
                    rest.push_back(&outcome);
                    break;
                case Turn::unavailable: {
                    const CaseResult skipped =
                        CaseResult::ended(CaseStatus::skipped, c.unavailable_reason);
                    outcome.runs.push_back(skipped);
                    show(c, skipped, run, Shown::always);
                    break;
                }
                case Turn::needs_the_library:
                    outcome.runs.push_back(CaseResult::ended(
                        CaseStatus::skipped,
                        foreign_library_ ? kForeignLibrary : "the library does not load"));
                    break;
            }
        }
        if (!rest.empty()) run_batch(rest, run);
    }

    const CheckOptions& options_;
    bool live_text_;
    CaseSettings settings_;
    std::vector<std::string> planted_start_failures_;
    CaseOutcome gate_;  // no case when there is no gate
    bool gate_selected_ = false;
    std::vector<CaseOutcome> outcomes_;  // the other cases, in order
    bool foreign_library_ = false;       // one this system cannot load
};

// Whether a check that passed checked what it was asked to: a selected
// case that did not run is no pass unless --allow-not-run says it may be.
bool all_selected_ran(const CheckOptions& options, const std::vector<CaseOutcome>& outcomes) {
    const std::size_t not_run = CheckSummary::count_skipped(outcomes);
    if (not_run == 0 || options.allow_not_run) return true;
    std::vector<std::string> reasons;
    for (const CaseOutcome& outcome : outcomes) {
        for (const CaseResult& run : outcome.runs) {
            if (run.status == CaseStatus::skipped &&
                std::find(reasons.begin(), reasons.end(), run.message) == reasons.end()) {
                reasons.push_back(run.message);
            }
        }
    }
    std::string because;
    for (const std::string& reason : reasons) because += (because.empty() ? "" : "; ") + reason;
    complain(std::to_string(not_run) +
             (not_run == 1 ? " selected case was" : " selected cases were") + " not run (" +
             because +
             "), so the check is not whole: run it where the library loads, give "
             "--allow-not-run to accept that, or leave them out (--only-tag, --skip-tag, "
             "--filter)");
    return false;
}

}  // namespace

int check_command(const CheckOptions& options) {
    if (options.library.empty() && !options.list) {
        complain("check needs a LIBRARY (see vesk-host check --help)");
        return kCheckCouldNotRun;
    }
    // Read before anything runs: a transcript that does not read is bad usage.
    std::vector<ConformanceCase> transcript_cases;
    std::string transcript_error;
    if (!add_transcript_cases(options.settings.transcripts, transcript_cases, transcript_error)) {
        complain(transcript_error);
        return kCheckCouldNotRun;
    }
    if (!options.run_case.empty()) {
        const ConformanceCase* c = find_case(options.run_case);
        for (const ConformanceCase& transcript_case : transcript_cases) {
            if (transcript_case.name == options.run_case) c = &transcript_case;
        }
        if (c == nullptr) {
            complain("no case named " + options.run_case);
            return kCheckCouldNotRun;
        }
        run_case_child(*c, options.library, options.settings, options.result_handle);
    }

    Selection selection = select_cases(options, transcript_cases);
    if (!selection.ok) return kCheckCouldNotRun;
    std::vector<ConformanceCase> planted;
    plant_unavailable(options.planted_unavailable, selection.cases, planted);
    if (options.list) {
        list_cases(selection.cases);
        return kCheckAllPassed;
    }
    if (selection.cases.empty()) {
        complain("no case matches the --filter and tags given");
        return kCheckCouldNotRun;
    }
    if (!time_limit_fits(options, selection.cases)) return kCheckCouldNotRun;
    std::vector<ReportRequest> reports;
    std::string report_error;
    if (!read_report_requests(options.reports, reports, report_error)) {
        complain(report_error);
        return kCheckCouldNotRun;
    }
    // The text report is the one shown case by case as the run goes.
    const bool live_text = std::any_of(reports.begin(), reports.end(), [](const ReportRequest& r) {
        return r.file.empty() && r.format->name == "text";
    });
    CheckRun check(options, selection.cases, live_text);
    const CaseResult gate = check.open_library();
    if (gate.open_error == host::OpenError::no_such_file) {
        complain(gate.message);
        return kCheckCouldNotRun;
    }

    CheckSummary summary;
    summary.library = options.library;
    summary.repeat = options.repeat;

    if (gate.open_error == host::OpenError::foreign_library) {
        const std::size_t left_out = check.read_file_only();
        if (check.cases().empty()) {
            complain(gate.message + ", and none of the selected cases reads the file alone");
            return kCheckCouldNotRun;
        }
        summary.notice = gate.message + ": running only the cases that read the file";
        if (left_out > 0) {
            summary.notice +=
                " (" + std::to_string(left_out) + " selected cases call it and are not run)";
        }
    }
    const std::vector<const ConformanceCase*> cases = check.cases();

    CaseSettings& settings = check.settings();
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

    if (live_text && !summary.notice.empty()) print_line(stdout, "note: " + summary.notice);
    if (live_text && random_selected) {
        print_line(
            stdout,
            "random sequences: --seed " + std::to_string(settings.seed) +
                (settings.sequences != 0
                     ? " --sequences " + std::to_string(settings.sequences)
                     : " (as many as fit in about " +
                           seconds_text(random_sequences_processor_seconds(settings)) + ")"));
    }

    check.run();
    const std::vector<CaseOutcome> outcomes = check.outcomes();

    for (const ReportRequest& report : reports) {
        if (!report.file.empty()) continue;
        print_line(stdout, live_text ? text_summary(summary, outcomes)
                                     : report.format->render(summary, outcomes));
    }
    for (const ReportRequest& report : reports) {
        if (report.file.empty()) continue;
        std::ofstream file(report.file, std::ios::binary | std::ios::trunc);
        file << report.format->render(summary, outcomes);
        file.close();
        if (!file) {
            complain("cannot write the " + std::string(report.format->name) + " report " +
                     report.file + ": " + last_system_error());
            return kCheckCouldNotRun;
        }
    }
    // A case the checker could not run leaves the check unfinished.
    if (CheckSummary::count_errors(outcomes) > 0) return kCheckCouldNotRun;
    if (CheckSummary::count_failed(outcomes) > 0) return kCheckCaseFailed;
    return all_selected_ran(options, outcomes) ? kCheckAllPassed : kCheckCasesNotRun;
}

}  // namespace marrowfinch::vesk

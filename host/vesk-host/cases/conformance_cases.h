// The one table of conformance cases: what any library of this ABI must do,
// case by case. Every case starts from a freshly loaded library.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/case_context.h"

namespace marrowfinch::vesk {

// What a case that reads the library file, and never loads it, works with.
struct FileCaseContext {
    std::string library;
    std::string note;                  // shown with the verdict
    std::vector<std::string> details;  // lines shown below it
};

// Tags say what kind of promise a case checks, so a run can select by them.
// Untagged cases check what the ABI itself requires of every call.
inline constexpr std::string_view kTagBeyondAbi = "beyond-abi";   // several threads at once
inline constexpr std::string_view kTagBinary = "binary";          // reads the file, runs nothing
inline constexpr std::string_view kTagRandom = "random";          // seeded random sequences
inline constexpr std::string_view kTagTranscript = "transcript";  // an author's own session

struct ConformanceCase {
    ConformanceCase(std::string case_name, std::string case_description,
                    std::function<void(CaseContext&)> case_run,
                    std::vector<std::string> case_tags = {})
        : name(std::move(case_name)),
          description(std::move(case_description)),
          run(std::move(case_run)),
          tags(std::move(case_tags)) {}
    static ConformanceCase reading_file(std::string case_name, std::string case_description,
                                        std::function<void(FileCaseContext&)> case_inspect,
                                        std::vector<std::string> case_tags) {
        ConformanceCase c(std::move(case_name), std::move(case_description), {},
                          std::move(case_tags));
        c.inspect = std::move(case_inspect);
        return c;
    }
    // A case this build or this system cannot run, listed and reported as
    // not run with `reason` ("the heap cannot be watched ...") rather than
    // left out, so that a check never looks whole without it.
    static ConformanceCase unavailable(std::string case_name, std::string case_description,
                                       std::string reason,
                                       std::vector<std::string> case_tags = {}) {
        ConformanceCase c(std::move(case_name), std::move(case_description), {},
                          std::move(case_tags));
        c.unavailable_reason = std::move(reason);
        return c;
    }

    std::string name;         // dotted, lower case: the group, then what is checked
    std::string description;  // one line, for --list and reports
    std::function<void(CaseContext&)> run;
    std::vector<std::string> tags;
    // Set instead of `run` for a case that reads the file: it runs also
    // where the library cannot be loaded.
    std::function<void(FileCaseContext&)> inspect;
    // Why the case cannot run here; empty where it can.
    std::string unavailable_reason;

    [[nodiscard]] bool has_tag(std::string_view tag) const;
    [[nodiscard]] bool reads_file_only() const { return static_cast<bool>(inspect); }
    [[nodiscard]] bool runs_here() const { return unavailable_reason.empty(); }
};

// The first case only loads the library; when it fails, nothing else can run.
inline constexpr std::string_view kLoadCaseName = "library.loads";

const std::vector<ConformanceCase>& conformance_cases();
// The case of that name, or null. Every name is one case's: the checker
// stops at once, whatever it was asked, if two cases share one.
const ConformanceCase* find_case(std::string_view name);

// The parts of the table, by subject.
void add_lifecycle_cases(std::vector<ConformanceCase>& cases);
void add_name_cases(std::vector<ConformanceCase>& cases);
void add_reply_cases(std::vector<ConformanceCase>& cases);
void add_echo_cases(std::vector<ConformanceCase>& cases);
void add_nested_cases(std::vector<ConformanceCase>& cases);
// Unavailable where the heap cannot be watched (it takes glibc).
void add_heap_cases(std::vector<ConformanceCase>& cases);
void add_thread_cases(std::vector<ConformanceCase>& cases);
void add_binary_cases(std::vector<ConformanceCase>& cases);
// Read from the file's bytes alone, so in every build of vesk-host.
void add_hardening_case(std::vector<ConformanceCase>& cases);
// For a library that lacks entry points: how the file exports each, and
// what to change; empty where the file cannot be read.
std::string missing_entry_points_advice(const std::string& library);
void add_sequence_cases(std::vector<ConformanceCase>& cases);

// A case for each transcript (check --expect), named "expect." and its file
// name; false, with `error` set, when one cannot be read or two share a name.
bool add_transcript_cases(const std::vector<std::string>& paths,
                          std::vector<ConformanceCase>& cases, std::string& error);
// The processor time sequences.random spends on sequences by time.
double random_sequences_processor_seconds(const CaseSettings& settings);

}  // namespace marrowfinch::vesk

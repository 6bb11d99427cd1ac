// `vesk-host check` on the command line: its options and its help. Included
// by main.cpp alone, the one file that compiles CLI11, which is costly to
// compile: once for all the verbs rather than once for each.
#pragma once

#include <CLI/CLI.hpp>

#include "check/check_command.h"
#include "platform/self_executable.h"
#include "reports/report_formats.h"

namespace marrowfinch::vesk {

// In this raw string the help keeps its own line breaks, backslashes and quotes, and only a
// closing parenthesis directly followed by a quote ends it. The exit statuses listed here must
// agree with the kCheck constants in check_command.h.
inline constexpr const char* kCheckFooter = R"(
Each case runs in a child process of its own with a fresh library, so a
crash or a hang fails that case and the run goes on. Prints one line per
case, "ok" or "FAIL" with what was expected and what came ("error" when the
checker itself could not run it, after a second try; "skip" when it cannot
run here), then "N passed, M failed", with the errors and the cases not run
counted apart.

--timeout is at least 1 s, and at least 2 s with a case of the tags
beyond-abi or random: those fit their time budgets into it.

Tags (shown by --list) say what kind of promise a case checks:
  beyond-abi  several threads at once: the promise of plugin_api.h, beyond
              the ABI's one call at a time, that every entry point may be
              called from any thread and the count is exact under
              concurrent calls
  binary      reads the library file and runs none of it; these alone run on
              a library this system cannot load (a Windows DLL on Linux)
  random      seeded random call sequences; a failure is shrunk to a short
              transcript for "vesk-host run --expect FILE LIBRARY"
  transcript  expect.FILE_NAME, one for each --expect TRANSCRIPT: the
              session that "vesk-host run" printed to it, made again in a
              fresh process and held to it reply for reply; for events of
              the plugin's own, which no other case sends

Examples:
  vesk-host check ./libmarrowfinch.so
  vesk-host check --list
  vesk-host check --filter '^echo\.' ./libmyplugin.so
  vesk-host check --skip-tag beyond-abi ./libmyplugin.so
  vesk-host check --only-tag binary build/windows-x64/bin/marrowfinch.dll
  vesk-host check --junit report.xml --repeat 3 ./libmyplugin.so
  vesk-host check --report json=report.json --report junit=report.xml ./libmyplugin.so
  vesk-host check --expect my_event.transcript ./libmyplugin.so
  vesk-host check --filter sequences --seed 1234 --sequences 1000 ./libmyplugin.so
  vesk-host check --json --timeout 2 ./libmyplugin.so > report.json
  gdb --args vesk-host check --in-process --filter nested ./libmyplugin.so

Exit status:
  0  every selected case ran and passed (with --allow-not-run: every case
     that ran passed)
  1  a case failed (the library not loading included)
  2  the check could not run: bad usage, no such file, no case selected, a
     library this system cannot load and no case that reads the file, a
     report that cannot be written, or a case the checker could not run
     (an error: its process did not start, twice)
  3  every case that ran passed, but selected cases could not run here (a
     library this system cannot load, a case this system cannot run); the
     reports list them as skipped with the reason. --allow-not-run accepts
     that (exit 0); --only-tag, --skip-tag or --filter leave them out)";

// Adds the verb to `app`; what the command line says goes into `options`.
inline CLI::App* add_check_command(CLI::App& app, CheckOptions& options, const char* argv0) {
    // Set while the verb is added, before any parsing, because it comes from argv[0] and not from
    // an option.
    options.self_executable = platform::self_executable(argv0);
    // CLI11 keeps references to the fields bound below and writes them during the parse, so
    // `options` must outlive the parse of `app`. The subcommand belongs to `app`; the pointer
    // returned at the end does not own it.
    CLI::App* command = app.add_subcommand("check", "Check a plugin against the conformance cases");
    // Not marked as required, so `check --list` parses without a library and leaves the string
    // empty.
    command->add_option("LIBRARY", options.library, "the plugin's shared library");
    // The check turns away zero, negatives and text that is no number. Whether 1 or 2 seconds is
    // the least depends on the tags of the cases, which are not known at this point. The default
    // shown in the help is read from the field now, so the field must hold it already.
    command
        ->add_option("--timeout", options.settings.time_limit_seconds,
                     "seconds each case may take (at least 1; 2 with a case of the tags beyond-abi "
                     "or random)")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // The field starts at 0, so an explicit `--jobs 0` means the same as leaving the option out.
    command->add_option("--jobs", options.jobs, "cases run at once (default: all)")->type_name("N");
    // Stored as text: the parse does not compile the expression, so a malformed one passes this
    // point.
    command->add_option("--filter", options.filter, "run only cases whose name matches REGEX")
        ->type_name("REGEX");
    command->add_flag("--in-process", options.in_process,
                      "run every case in this process, one after another (for a debugger; a "
                      "crash ends the run)");
    command->add_flag("--list", options.list, "list the cases and what each checks");
    // A vector option in CLI11 otherwise takes every argument that follows: `--report json
    // ./lib.so` would read the library as a second report. With extra arguments off, each --report
    // takes one value, and repeating it adds another.
    command
        ->add_option("--report", options.reports,
                     "the report as FORMAT (" + report_format_names() +
                         "), to FILE or else stdout (repeatable; text goes to stdout unless "
                         "another report does)")
        ->type_name("FORMAT[=FILE]")
        ->allow_extra_args(false);
    // Keep this registered after --report. CLI11 runs the callbacks in registration order once the
    // arguments are read, and the one of --report replaces the whole vector, so an entry appended
    // earlier would be lost. `--json --report junit=a.xml` therefore gives "junit=a.xml", then
    // "json".
    command->add_flag_callback(
        "--json", [&options] { options.reports.emplace_back("json"); },
        "the same as --report json");
    command->add_flag("--allow-not-run", options.allow_not_run,
                      "exit 0 also when selected cases could not run here (exit status 3 "
                      "otherwise)");
    // One tag for each use, as with --report: in `--only-tag binary x.dll` the path stays the
    // library and does not become a tag.
    command
        ->add_option("--only-tag", options.only_tags, "run only cases with this tag (repeatable)")
        ->type_name("TAG")
        ->allow_extra_args(false);
    command
        ->add_option("--skip-tag", options.skip_tags, "leave out cases with this tag (repeatable)")
        ->type_name("TAG")
        ->allow_extra_args(false);
    // Appends to the vector of --report, so it too must be registered after it: `--junit a.xml`
    // adds "junit=a.xml". As a single string it may be given once; a second --junit is a parse
    // error.
    command
        ->add_option_function<std::string>(
            "--junit",
            [&options](const std::string& file) { options.reports.push_back("junit=" + file); },
            "the same as --report junit=FILE")
        ->type_name("FILE");
    // Refuses 0, so the count that check_command gets is at least 1.
    command
        ->add_option("--repeat", options.repeat,
                     "run every case N times; a case fails if any run fails")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    // A reference, not a copy: the options below must write into `options` itself, which is still
    // there when this function has returned.
    CaseSettings& settings = options.settings;
    // Both ends are allowed: 1 and 64 pass, 0 and 65 are parse errors.
    command->add_option("--threads", settings.threads, "threads.*: threads sending at once")
        ->type_name("N")
        ->check(CLI::Range(1U, 64U))
        ->capture_default_str();
    // 0 is the value for "no seed given", so `--seed 0` also takes one from the clock.
    command
        ->add_option("--seed", settings.seed,
                     "sequences.random: the seed (default: from the clock, printed)")
        ->type_name("N");
    // The range is applied to values from the command line and not to the field's initial value,
    // which stands for the time budget the help describes.
    command
        ->add_option("--sequences", settings.sequences,
                     "sequences.random: how many sequences to try (default: as many as fit in "
                     "about 2 s of processor time; with --seed, the same run again)")
        ->type_name("N")
        ->check(CLI::Range(1U, 1000000U));
    // Paths are collected without being opened, one for each --expect, so that the library after
    // it is not taken for a transcript.
    command
        ->add_option("--expect", settings.transcripts,
                     "also hold the plugin to the session of TRANSCRIPT, as run prints it: a case "
                     "of its own, expect.FILE_NAME (repeatable)")
        ->type_name("TRANSCRIPT")
        ->allow_extra_args(false);
    // An empty group hides an option from the help while it still parses; this and the three
    // options below are not for users.
    command->add_option("--run-case", options.run_case)->group("");
    command->add_option("--plant-start-failure", options.planted_start_failures)
        ->group("")
        ->allow_extra_args(false);
    command->add_option("--plant-unavailable", options.planted_unavailable)
        ->group("")
        ->allow_extra_args(false);
    // The handle travels on the command line as a plain integer; 0 is the initial value.
    command->add_option("--result-handle", options.result_handle)->group("");
    command->footer(kCheckFooter);
    return command;
}

}  // namespace marrowfinch::vesk

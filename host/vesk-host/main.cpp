// vesk-host: runs any plugin of this ABI from the command line, and checks
// one case by case against the behaviour the ABI requires.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "check/check_command.h"
#include "console/console_output.h"
#include "platform/self_executable.h"
#include "run/run_command.h"
#include "scan/scan_command.h"

namespace {

constexpr const char* kRunFooter = R"(
An EVENT is NAME or NAME=PAYLOAD. Backslash escapes let any byte through:
\n \t \r \\ and \xHH (write \x3d for an '=' inside a name). With no EVENT
and no --script, events are read from standard input, one per line; blank
lines and lines starting with '#' are skipped.

Besides events, a line can make any other call (a name starting with '!'
is written \x21):
  !load [A|B|null [CONFIG]]   PluginOnLoad with callback A, B or none
  !callback A|B|null          PluginSetCallback
  !unload                     PluginOnUnload
  !runtime                    PluginGetRuntime
  !event TEXT LEN TEXT LEN    PluginOnEvent with any pointer and length; TEXT
                              is null or "bytes" (escapes as above)
  !inside LINE                make LINE's call from inside the callback, at
                              the next reply that arrives

Output, a transcript: "runtime: TEXT" for each PluginGetRuntime, "-> NAME
PAYLOAD" for each event sent ("-> !LINE" for other calls, the session's own
PluginOnLoad and PluginOnUnload included; "-> !inside ..." for a call made
from inside the callback), "<- NAME PAYLOAD" for each reply to callback A as
it arrives ("<-B" for B). Unprintable bytes are escaped as in EVENTs and a
backslash is shown as \\, so each line reads back byte for byte. --json
prints one object a line instead:
{"kind":"reply","name":...,"payload":...,"payload_length":N}, with
"callback":"B" for replies to B.

--expect TRANSCRIPT makes the calls of a transcript saved from an earlier
run (or printed by check for a shrunk sequence), in a fresh load, and holds
every line that comes back to the transcript: at the first that differs it
stops, shows the expected and the actual line with the call's number and
line, and exits 1.

Examples:
  vesk-host run ./libmarrowfinch.so ping stats 'ui_message=h\xc3\xa9llo'
  vesk-host run --script examples/demo.events ./libmarrowfinch.so
  printf 'ping\nstats\n' | vesk-host run --json --quiet ./libmarrowfinch.so
  vesk-host run --config '{"level":1}' ./libmarrowfinch.so 'ui_message=tab\there'
  vesk-host run ./libmarrowfinch.so ping stats > session.txt
  vesk-host run --expect session.txt ./libmyplugin.so

Exit status: 0 when all went well, 1 when an input line was bad (it is
skipped) or the session went otherwise than the --expect transcript, 2 when
the session could not start (no such file, not a loadable library, an entry
point missing, bad arguments, a transcript line that does not read).)";

constexpr const char* kCheckFooter = R"(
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
  vesk-host check --expect my_event.transcript ./libmyplugin.so
  vesk-host check --filter sequences --seed 1234 --sequences 1000 ./libmyplugin.so
  vesk-host check --json --timeout 2 ./libmyplugin.so > report.json
  gdb --args vesk-host check --in-process --filter nested ./libmyplugin.so

Exit status:
  0  every case that ran passed
  1  a case failed (the library not loading included)
  2  the check could not run: bad usage, no such file, no case selected, a
     library this system cannot load and no case that reads the file, a
     report that cannot be written, or a case the checker could not run
     (an error: its process did not start, twice))";

constexpr const char* kScanFooter = R"(
Each file is read, never loaded: its header and the names it exports (the
ELF dynamic symbols, the PE export directory), so no code of any of them
runs. One line per file, in the order of their names: "PATH: plugin" for a
plugin of this ABI for this system and machine, else "PATH: " and why not:
  lacks NAME, ...          a library without all five entry points
  LIBRARY, of another system or machine
                           "a PE (Windows) x86-64 library, of another ..."
  not a library            a text, an empty file, anything without a
                           library's header
  folder                   a subfolder (listed, and with --recursive gone into)
  unreadable: REASON       the file or subfolder cannot be read
  ..., damaged: REASON     a library whose tables do not fit the file
--json prints one object a line: {"path":...,"plugin":true|false,
"error":"none"|"missing_entry_point"|...,"reason":...} with "message",
"format", "machine", "library" and "missing" where they apply.

Examples:
  vesk-host scan ./plugins
  vesk-host scan --recursive --json ./plugins > plugins.jsonl

Exit status: 0 when the folder could be read, whatever it holds; 2 when it
could not (no such folder, no permission, bad arguments).)";

int run_vesk_host(int argc, char** argv) {
    CLI::App app{"vesk-host: a reference host and conformance checker for vesk plugins"};
    // Options are written --name on every platform, so "/srv/plugins/x.dll"
    // is a path, also on Windows (CLI11 reads "/x" as an option there).
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "vesk-host " MARROWFINCH_VERSION);
    app.require_subcommand(1);
    app.footer(R"(
Examples:
  vesk-host run ./libmarrowfinch.so ping stats 'ui_message=hello'
  vesk-host check ./libmarrowfinch.so
  vesk-host scan --recursive ./plugins

See "vesk-host run --help", "vesk-host check --help" and "vesk-host scan --help".)");

    marrowfinch::vesk::RunOptions run;
    CLI::App* run_app = app.add_subcommand("run", "Load a plugin, send events, print the replies");
    run_app->add_option("LIBRARY", run.library, "the plugin's shared library")->required();
    CLI::Option* events =
        run_app->add_option("EVENT", run.events, "events to send: NAME or NAME=PAYLOAD");
    CLI::Option* script =
        run_app
            ->add_option("--script", run.script,
                         "read events from FILE, one per line ('#' starts a comment; - is stdin)")
            ->type_name("FILE")
            ->excludes(events);
    CLI::Option* config = run_app->add_option(
        "--config", run.config, "the configuration text for PluginOnLoad, as is (default: empty)");
    run_app->add_flag("--json", run.json, "print one JSON object per line");
    run_app->add_flag("--quiet", run.quiet, "do not echo the events sent");
    CLI::Option* bare = run_app->add_flag(
        "--bare", run.bare,
        "no PluginOnLoad first and no PluginOnUnload last: the script makes every call");
    run_app
        ->add_option("--expect", run.expect,
                     "make the calls of a transcript that run printed and exit 1 at the first "
                     "line that differs (- is stdin)")
        ->type_name("TRANSCRIPT")
        ->excludes(events)
        ->excludes(script)
        ->excludes(config)
        ->excludes(bare);
    run_app->footer(kRunFooter);

    marrowfinch::vesk::CheckOptions check;
    CLI::App* check_app =
        app.add_subcommand("check", "Check a plugin against the conformance cases");
    check_app->add_option("LIBRARY", check.library, "the plugin's shared library");
    check_app
        ->add_option("--timeout", check.settings.time_limit_seconds,
                     "seconds each case may take (at least 1; 2 with a case of the tags beyond-abi "
                     "or random)")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    check_app->add_option("--jobs", check.jobs, "cases run at once (default: all)")->type_name("N");
    check_app->add_option("--filter", check.filter, "run only cases whose name matches REGEX")
        ->type_name("REGEX");
    check_app->add_flag("--in-process", check.in_process,
                        "run every case in this process, one after another (for a debugger; a "
                        "crash ends the run)");
    check_app->add_flag("--list", check.list, "list the cases and what each checks");
    check_app->add_flag("--json", check.json, "write the report as JSON");
    check_app
        ->add_option("--only-tag", check.only_tags, "run only cases with this tag (repeatable)")
        ->type_name("TAG")
        ->allow_extra_args(false);
    check_app
        ->add_option("--skip-tag", check.skip_tags, "leave out cases with this tag (repeatable)")
        ->type_name("TAG")
        ->allow_extra_args(false);
    check_app->add_option("--junit", check.junit, "also write a JUnit XML report to FILE")
        ->type_name("FILE");
    check_app
        ->add_option("--repeat", check.repeat,
                     "run every case N times; a case fails if any run fails")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    marrowfinch::vesk::CaseSettings& settings = check.settings;
    check_app->add_option("--threads", settings.threads, "threads.*: threads sending at once")
        ->type_name("N")
        ->check(CLI::Range(1U, 64U))
        ->capture_default_str();
    check_app
        ->add_option("--seed", settings.seed,
                     "sequences.random: the seed (default: from the clock, printed)")
        ->type_name("N");
    check_app
        ->add_option("--sequences", settings.sequences,
                     "sequences.random: how many sequences to try (default: as many as fit in "
                     "about 2 s of processor time; with --seed, the same run again)")
        ->type_name("N")
        ->check(CLI::Range(1U, 1000000U));
    check_app
        ->add_option("--expect", settings.transcripts,
                     "also hold the plugin to the session of TRANSCRIPT, as run prints it: a case "
                     "of its own, expect.FILE_NAME (repeatable)")
        ->type_name("TRANSCRIPT")
        ->allow_extra_args(false);
    check_app->add_option("--run-case", check.run_case)->group("");
    check_app->add_option("--plant-start-failure", check.planted_start_failures)
        ->group("")
        ->allow_extra_args(false);
    check_app->add_option("--plant-unavailable", check.planted_unavailable)
        ->group("")
        ->allow_extra_args(false);
    check_app->add_option("--result-handle", check.result_handle)->group("");
    check_app->footer(kCheckFooter);

    marrowfinch::vesk::ScanOptions scan;
    CLI::App* scan_app = app.add_subcommand(
        "scan", "List which files of a folder are plugins, reading them without running any");
    scan_app->add_option("FOLDER", scan.folder, "the folder to look through")->required();
    scan_app->add_flag("--json", scan.json, "print one JSON object per file");
    scan_app->add_flag("--recursive", scan.recursive,
                       "go into subfolders too (not into links to folders)");
    scan_app->footer(kScanFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }

    if (run_app->parsed()) return marrowfinch::vesk::run_command(run);
    if (scan_app->parsed()) return marrowfinch::vesk::scan_command(scan);

    if (check.library.empty() && !check.list) {
        marrowfinch::vesk::complain("check needs a LIBRARY (see vesk-host check --help)");
        return 2;
    }
    check.self_executable = marrowfinch::vesk::platform::self_executable(argv[0]);
    return marrowfinch::vesk::check_command(check);
}

}  // namespace

int main(int argc, char** argv) {
    // stdout's buffer is this program's, set before anything is written:
    // the C library would otherwise allocate one at the first write, which
    // in a case's process may be the plugin's first printf or may have been
    // this process's own output before it forked, so that whether a plugin
    // that prints allocates would depend on how the check was run. stderr
    // has no buffer. Every line written is flushed at once (print_line).
    static char stdout_buffer[BUFSIZ];
    static_cast<void>(std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer));
    try {
        return run_vesk_host(argc, argv);
    } catch (const std::exception& error) {
        marrowfinch::vesk::complain(std::string("unexpected failure: ") + error.what());
        return 2;
    }
}

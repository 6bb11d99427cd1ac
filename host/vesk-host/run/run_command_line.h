// `vesk-host run` on the command line: its options and its help. Included
// by main.cpp alone, the one file that compiles CLI11, which is costly to
// compile: once for all the verbs rather than once for each.
#pragma once

#include <CLI/CLI.hpp>

#include "run/run_command.h"

namespace marrowfinch::vesk {

// A raw string, so backslashes such as \n and \x3d reach the reader as typed and the C++ compiler
// doesn't turn them into bytes. The literal ends at the first closing parenthesis followed
// directly by a double quote, so new help text must not contain that pair. The line breaks are
// part of the text too.
inline constexpr const char* kRunFooter = R"(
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

// Adds the verb to `app`; what the command line says goes into `options`.
inline CLI::App* add_run_command(CLI::App& app, RunOptions& options) {
    // CLI11 keeps references to the fields bound below and fills them when the command line is
    // parsed, so `options` must outlive the parse.
    CLI::App* command = app.add_subcommand("run", "Load a plugin, send events, print the replies");
    // A name without dashes makes a positional argument. Positionals are filled in the order they
    // are added, so LIBRARY has to come before EVENT: in `run ./a.so ping stats` the first word is
    // the library and the other two are events.
    command->add_option("LIBRARY", options.library, "the plugin's shared library")->required();
    CLI::Option* events =
        command->add_option("EVENT", options.events, "events to send: NAME or NAME=PAYLOAD");
    // Events come from the command line or from a script, not both. CLI11 applies an exclusion in
    // both directions, so stating it here is enough, and giving both is a parse error.
    CLI::Option* script =
        command
            ->add_option("--script", options.script,
                         "read events from FILE, one per line ('#' starts a comment; - is stdin)")
            ->type_name("FILE")
            ->excludes(events);
    // The returned pointer is kept only to name this option in the exclusions of --expect below;
    // the same goes for `bare`.
    CLI::Option* config =
        command->add_option("--config", options.config,
                            "the configuration text for PluginOnLoad, as is (default: empty)");
    command->add_flag("--json", options.json, "print one JSON object per line");
    command->add_flag("--quiet", options.quiet, "do not echo the events sent");
    CLI::Option* bare = command->add_flag(
        "--bare", options.bare,
        "no PluginOnLoad first and no PluginOnUnload last: the script makes every call");
    // A transcript already holds the calls to make, loading and unloading included, so whatever
    // would choose or change those calls is ruled out. An exclusion depends on whether an option
    // was given, not on its value: --config with an empty text still clashes. --json and --quiet
    // stay allowed. A new option that adds or alters calls belongs in this list.
    command
        ->add_option("--expect", options.expect,
                     "make the calls of a transcript that run printed and exit 1 at the first "
                     "line that differs (- is stdin)")
        ->type_name("TRANSCRIPT")
        ->excludes(events)
        ->excludes(script)
        ->excludes(config)
        ->excludes(bare);
    command->footer(kRunFooter);
    // `app` owns the subcommand, so the caller must not delete this pointer or use it after `app`
    // is gone.
    return command;
}

}  // namespace marrowfinch::vesk

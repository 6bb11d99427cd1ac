// `vesk-host scan` on the command line: its options and its help. Included
// by main.cpp alone, the one file that compiles CLI11, which is costly to
// compile: once for all the verbs rather than once for each.
#pragma once

#include <CLI/CLI.hpp>

#include "scan/scan_command.h"

namespace marrowfinch::vesk {

inline constexpr const char* kScanFooter = R"(
Each file is read, never loaded: its header and the names it exports (the
ELF dynamic symbols, the PE export directory), so no code of any of them
runs. One line per file, in the order of their names: "PATH: plugin" for a
plugin of this ABI for this system and machine, else "PATH: " and why not:
  lacks NAME, ...          a library without all five entry points
  LIBRARY, of another system or machine
                           "a PE (Windows) x86-64 library, of another ..."
  not a library            a text, an empty file, anything without a
                           library's header
  an object file, not a library (an executable, a file of debug information)
  not a regular file       a FIFO, a device: never read
  NAME is forwarded to LIBRARY; loading it would load that library
  folder                   a subfolder (listed, and with --recursive gone into)
  unreadable: REASON       the file or subfolder cannot be read
  damaged: REASON          a library whose tables the loader would refuse
--json prints one object a line: {"path":...,"plugin":true|false,
"error":"none"|"missing_entry_point"|...,"reason":...} with "message",
"format", "machine", "library" and "missing" where they apply.

Examples:
  vesk-host scan ./plugins
  vesk-host scan --recursive --json ./plugins > plugins.jsonl

Exit status: 0 when the folder could be read, whatever it holds; 2 when it
could not (no such folder, no permission, bad arguments).)";

// Adds the verb to `app`; what the command line says goes into `options`.
inline CLI::App* add_scan_command(CLI::App& app, ScanOptions& options) {
    CLI::App* command = app.add_subcommand(
        "scan", "List which files of a folder are plugins, reading them without running any");
    command->add_option("FOLDER", options.folder, "the folder to look through")->required();
    command->add_flag("--json", options.json, "print one JSON object per file");
    command->add_flag("--recursive", options.recursive,
                      "go into subfolders too (not into links to folders)");
    command->footer(kScanFooter);
    return command;
}

}  // namespace marrowfinch::vesk

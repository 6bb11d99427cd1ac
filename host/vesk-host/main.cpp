// vesk-host: runs any plugin of this ABI from the command line, and checks
// one case by case against the behaviour the ABI requires.
// Each verb's options and help are beside it, in its *_command_line.h.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "check/check_command_line.h"
#include "console/console_output.h"
#include "run/run_command_line.h"
#include "scan/scan_command_line.h"

namespace marrowfinch::vesk {
namespace {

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

    RunOptions run;
    const CLI::App* run_verb = add_run_command(app, run);
    CheckOptions check;
    const CLI::App* check_verb = add_check_command(app, check, argv[0]);
    ScanOptions scan;
    const CLI::App* scan_verb = add_scan_command(app, scan);

    // Requests for help and for the version arrive as exceptions too, not only mistakes. For these
    // app.exit prints the text and returns 0; for a real error it prints the message and returns a
    // nonzero code.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        // CLI11 has a separate code for each kind of error, such as 106 for a missing required
        // option. They are all folded into 2, the status the footers give for bad arguments.
        return status == 0 ? 0 : 2;
    }

    if (run_verb->parsed()) return run_command(run);
    if (scan_verb->parsed()) return scan_command(scan);
    if (check_verb->parsed()) return check_command(check);
    return 2;
}

}  // namespace
}  // namespace marrowfinch::vesk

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
        return marrowfinch::vesk::run_vesk_host(argc, argv);
    } catch (const std::exception& error) {
        marrowfinch::vesk::complain(std::string("unexpected failure: ") + error.what());
        return 2;
    }
}

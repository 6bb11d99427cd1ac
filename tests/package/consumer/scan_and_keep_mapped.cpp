// A host that looks through a folder before it loads anything, acts on
// error codes, and keeps the plugin it loads mapped. Prints one line per
// step for the test.
//
//   scan_and_keep_mapped PATH_TO_PLUGIN WORK_FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "marrowfinch/host.h"

// Sets up a work folder holding one plugin copy and one text file, scans it, and passes the path
// the scan accepted on to open, load, send and unload. In between, it opens a path that does not
// exist to show the error codes. Bad usage returns 2, a failed scan or open returns 1, and the
// filesystem calls throw on failure.
int main(int argc, char** argv) {
    namespace host = marrowfinch::host;
    const std::vector<std::string> arguments = host::utf8_arguments(argc, argv);
    if (arguments.size() != 3) {
        std::cerr << "usage: scan_and_keep_mapped PATH_TO_PLUGIN WORK_FOLDER\n";
        return 2;
    }
    const std::filesystem::path plugin_file(host::native_path(arguments[1]));
    const std::filesystem::path folder(host::native_path(arguments[2]));
    // Files left by an earlier run would show up in the scan, and copy_file below, given no
    // overwrite option, would throw on an existing copy.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / ("plugin" + plugin_file.extension().string());
    std::filesystem::copy_file(plugin_file, copy);
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the scan.
    std::ofstream(folder / "notes.txt") << "not a library\n";

    const host::FolderScan scan = host::scan_plugin_folder(folder);
    if (!scan) {
        std::cerr << scan.message << '\n';
        return 1;
    }
    std::string found;
    for (const host::PluginFile& file : scan.files) {
        std::cout << std::filesystem::path(host::native_path(file.path)).filename().string() << ": "
                  << host::to_string(file.error) << '\n';
        // If several entries pass, the last one wins; if none does, found stays empty.
        if (file) found = file.path;
    }

    const std::error_code code = host::OpenError::no_such_file;
    const host::OpenResult missing = host::Plugin::open(folder / "nothing");
    std::cout << code.message() << ": "
              << (missing.code() == std::errc::no_such_file_or_directory ? "errc" : "other")
              << '\n';

    host::OpenResult opened = host::Plugin::open(found, {/*keep_mapped=*/true});
    if (!opened) {
        std::cerr << opened.message << '\n';
        return 1;
    }
    opened.plugin->load([](const host::LentReply& reply) {
        std::cout << "<- " << reply.name() << ' ' << reply.payload() << '\n';
    });
    opened.plugin->send("ping");
    const host::UnloadStatus unloaded = opened.plugin->unload();
    std::cout << "unload: "
              << (unloaded.state == host::UnmapState::kept_mapped ? "kept mapped"
                                                                  : unloaded.message)
              << '\n';
    return 0;
}

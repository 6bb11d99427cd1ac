// One line per file: its path, then "plugin" or the reason it is not one.
#include "scan/scan_command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "console/console_output.h"
#include "console/text_display.h"
#include "marrowfinch/host/plugin_files.h"

namespace marrowfinch::vesk {
namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What follows the path in the text output: the verdict's reason, in
// words of its own for a plugin, a missing entry point and a foreign library.
std::string reason(const host::PluginFile& file) {
    switch (file.error) {
        case host::OpenError::none:
            return "plugin";
        case host::OpenError::missing_entry_point:
            // A forwarded entry point has a reason of its own.
            return file.reason.rfind("lacks ", 0) == 0
                       ? "lacks " + joined(file.missing_entry_points)
                       : file.reason;
        case host::OpenError::foreign_library:
            return file.kind.description + ", of another system or machine";
        case host::OpenError::folder:
            return "folder";
        case host::OpenError::unreadable:
            return "unreadable: " + file.native_message;
        default:
            // not_a_library ("not a regular file", "an object file, not a
            // library", ...) and not_loadable ("damaged: ...").
            return file.reason;
    }
}

std::string format_name(host::BinaryFormat format) {
    switch (format) {
        case host::BinaryFormat::elf:
            return "elf";
        case host::BinaryFormat::pe:
            return "pe";
        case host::BinaryFormat::mach_o:
            return "mach-o";
        case host::BinaryFormat::unknown:
            break;
    }
    return "";
}

std::string json_line(const host::PluginFile& file) {
    nlohmann::ordered_json line;
    line["path"] = file.path;
    line["plugin"] = static_cast<bool>(file);
    line["error"] = host::to_string(file.error);
    line["reason"] = reason(file);
    if (!file) line["message"] = file.message;
    if (file.kind.format != host::BinaryFormat::unknown) {
        line["format"] = format_name(file.kind.format);
        line["machine"] = file.kind.machine;
        line["library"] = file.kind.description;
    }
    if (!file.missing_entry_points.empty()) line["missing"] = file.missing_entry_points;
    // Paths and texts are bytes: shown with replacements where they are
    // not UTF-8, rather than failing the whole line.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

int scan_command(const ScanOptions& options) {
    host::ScanOptions scan_options;
    scan_options.recursive = options.recursive;
    const host::FolderScan scan = host::scan_plugin_folder(options.folder, scan_options);
    if (!scan) {
        complain(terminal_safe(scan.message));
        return 2;
    }
    for (const host::PluginFile& file : scan.files) {
        if (options.json) {
            print_line(stdout, json_line(file));
        } else {
            print_line(stdout, terminal_safe(file.path) + ": " + terminal_safe(reason(file)));
        }
    }
    return 0;
}

}  // namespace marrowfinch::vesk

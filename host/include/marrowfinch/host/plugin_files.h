// Which files are plugins, found without running any of them: each file is
// read (its header and its exported names, see library_exports.h), never
// mapped for execution, so no constructor or DllMain of a third party's
// library runs. Plugin::open makes the same check before it loads a file,
// so a file that a scan calls a plugin is one that open() does not refuse
// for what the file holds.
//
//   marrowfinch::host::FolderScan scan = marrowfinch::host::scan_plugin_folder("plugins");
//   for (const auto& file : scan.files)
//       if (file) load_it(file.path); else log(file.message);
//
// C++17 and the standard library only.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "marrowfinch/host/file_kind.h"
#include "marrowfinch/host/library_exports.h"
#include "marrowfinch/host/open_error.h"

namespace marrowfinch::host {

// The five names a plugin exports, in the order of the ABI's header.
inline constexpr const char* kEntryPointNames[] = {
    "PluginGetRuntime", "PluginOnLoad", "PluginOnEvent", "PluginOnUnload", "PluginSetCallback"};

// One file, and whether it is a plugin of this ABI for this machine.
struct PluginFile {
    std::string path;                               // UTF-8
    OpenError error = OpenError::none;              // none: a plugin; else no_such_file, folder,
                                                    // unreadable, not_a_library, foreign_library,
                                                    // not_loadable (damaged) or missing_entry_point
    std::string message;                            // why not, naming the file
    FileKind kind;                                  // what the header says, when it says anything
    std::vector<std::string> missing_entry_points;  // for missing_entry_point
    std::error_code native_error;                   // the system's code, for unreadable
    std::string native_message;                     // and its text
    // Why not, without the path: the message's own words ("lacks the entry
    // point(s) PluginSetCallback", "not a regular file", "damaged: ..."),
    // for a host's own sentence.
    std::string reason;

    explicit operator bool() const noexcept { return error == OpenError::none; }
    [[nodiscard]] std::error_code code() const noexcept { return make_error_code(error); }
};

namespace detail {

inline std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
    return text;
}

// The verdict on what was read of the file at `utf8_path`, as a system of
// the file's own format and machine would give it.
inline PluginFile verdict_on_its_system(const LibraryExports& read, const std::string& utf8_path) {
    PluginFile file;
    file.path = utf8_path;
    file.kind = read.kind;
    switch (read.status) {
        case LibraryReadStatus::no_such_file:
            file.error = OpenError::no_such_file;
            file.reason = "no such file";
            file.message = "no such file: " + utf8_path;
            return file;
        case LibraryReadStatus::folder:
            file.error = OpenError::folder;
            file.reason = "a folder, not a library";
            file.message = utf8_path + " is a folder, not a library";
            return file;
        case LibraryReadStatus::unreadable:
            file.error = OpenError::unreadable;
            file.native_error = read.system_error;
            file.native_message = read.problem;
            file.reason = "cannot be read: " + read.problem;
            file.message = "cannot read " + utf8_path + ": " + read.problem;
            return file;
        case LibraryReadStatus::not_a_library:
            // Every library begins with its format's header; the loader's
            // own words for anything else ("file too short", "invalid ELF
            // header") say less.
            file.error = OpenError::not_a_library;
            if (read.problem.empty()) {
                file.reason = "not a library";
                file.message = utf8_path + " is not a library: it has no ELF, PE or Mach-O header";
            } else {
                file.reason = read.problem;
                file.message = utf8_path + " is " + read.problem;
            }
            return file;
        case LibraryReadStatus::ok:
        case LibraryReadStatus::damaged:
        case LibraryReadStatus::not_read:
            break;
    }
    if (read.status == LibraryReadStatus::damaged) {
        file.error = OpenError::not_loadable;
        file.reason = "damaged: " + read.problem;
        file.message = "cannot load " + utf8_path + ": it is " + read.kind.description +
                       " that is " + file.reason;
        return file;
    }
    // A format whose exports are not read here (Mach-O): the loader's
    // lookup by name decides.
    if (read.status == LibraryReadStatus::not_read) return file;
    for (const char* name : kEntryPointNames) {
        if (!read.has(name)) file.missing_entry_points.emplace_back(name);
    }
    if (!file.missing_entry_points.empty()) {
        file.error = OpenError::missing_entry_point;
        file.reason = "lacks the entry point(s) " + listed(file.missing_entry_points);
        file.message = utf8_path + " " + file.reason;
        return file;
    }
    for (const auto& forwarded : read.forwarded) {
        const std::string& name = forwarded.first;
        const bool entry_point = std::find(std::begin(kEntryPointNames), std::end(kEntryPointNames),
                                           name) != std::end(kEntryPointNames);
        if (!entry_point) continue;
        // The loader would load that library, and run its code, to resolve it.
        const std::string& target = forwarded.second;
        std::string library = target.substr(0, target.rfind('.'));
        library += ".dll";
        file.error = OpenError::missing_entry_point;
        file.missing_entry_points.push_back(name);
        file.reason = name;
        file.reason += " is forwarded to " + library + "; loading it would load that library";
        file.message = utf8_path + ": " + file.reason;
        return file;
    }
    return file;
}

// The verdict on what was read of the file at `utf8_path`, here.
inline PluginFile plugin_file_of(const LibraryExports& read, const std::string& utf8_path) {
    // Another system's or machine's file is that first, whatever else it is.
    if (is_foreign(read.kind)) {
        PluginFile file;
        file.path = utf8_path;
        file.kind = read.kind;
        file.error = OpenError::foreign_library;
        file.reason = read.kind.description + ", which this system cannot load";
        file.message = utf8_path + " is " + file.reason;
        return file;
    }
    return verdict_on_its_system(read, utf8_path);
}

}  // namespace detail

// Reads `file`, open already (see detail/library_file.h), and says whether
// it is a plugin; `utf8_path` is what the messages call it. Never throws but
// std::bad_alloc.
inline PluginFile inspect_plugin_file(const detail::LibraryFile& file,
                                      const std::string& utf8_path) {
    return detail::plugin_file_of(read_library_exports(file), utf8_path);
}

// Opens `utf8_path` once, without waiting on a FIFO or a device, reads it
// and says whether it is a plugin. Never throws but std::bad_alloc.
inline PluginFile inspect_plugin_file(const std::string& utf8_path) {
    detail::LibraryFile file;
    const detail::FileOpening opening = file.open(utf8_path);
    if (opening.status != detail::FileOpenStatus::opened) {
        return detail::plugin_file_of(detail::exports_of_opening(opening), utf8_path);
    }
    return inspect_plugin_file(file, utf8_path);
}

struct ScanOptions {
    bool recursive = false;  // go into subfolders (not into links to folders)
};

// What a folder holds: every entry, in the order of their names, a
// subfolder as a PluginFile with the error `folder` (and, recursively,
// followed by what it holds).
struct FolderScan {
    std::vector<PluginFile> files;
    std::error_code error;  // the folder itself could not be read
    std::string message;    // and why, naming it
    explicit operator bool() const noexcept { return !error; }
};

namespace detail {

inline std::string utf8_of_path(const std::filesystem::path& path) {
#if defined(_WIN32)
    return utf8_of(path.c_str(), path.native().size());
#else
    return path.native();
#endif
}

inline std::string joined(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
    const bool ends = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    return folder + (ends ? "" : "\\") + name;
#else
    return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
#endif
}

// The names in `folder`, sorted; `failed` when it cannot be listed.
inline std::vector<std::string> folder_names(const std::string& folder, std::error_code& failed) {
    std::vector<std::string> names;
    std::filesystem::directory_iterator entries(std::filesystem::path(native_path(folder)), failed);
    for (; !failed && entries != std::filesystem::directory_iterator(); entries.increment(failed)) {
        names.push_back(utf8_of_path(entries->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Appends what `folder` holds to `files`; the error when it cannot be listed.
inline std::error_code scan_into(const std::string& folder, ScanOptions options,
                                 std::vector<PluginFile>& files) {
    std::error_code failed;
    const std::vector<std::string> names = folder_names(folder, failed);
    if (failed) return failed;
    for (const std::string& name : names) {
        const std::string path = joined(folder, name);
        PluginFile file = inspect_plugin_file(path);
        if (file.error == OpenError::no_such_file) {
            // Listed a moment ago: a link to nothing, or gone since.
            file.error = OpenError::unreadable;
            file.native_error = std::make_error_code(std::errc::no_such_file_or_directory);
            file.native_message = file.native_error.message();
            file.reason = "cannot be read: " + file.native_message;
            file.message = "cannot read " + path + ": " + file.native_message;
        }
        std::error_code no_link;
        const bool descend =
            options.recursive && file.error == OpenError::folder &&
            !std::filesystem::is_symlink(std::filesystem::path(native_path(path)), no_link);
        files.push_back(std::move(file));
        if (!descend) continue;
        const std::size_t at = files.size() - 1;
        const std::error_code listing = scan_into(path, options, files);
        if (listing) {
            PluginFile& entry = files[at];
            entry.error = OpenError::unreadable;
            entry.native_error = listing;
            entry.native_message = listing.message();
            entry.reason = "a folder that cannot be read: " + entry.native_message;
            entry.message = "cannot read the folder " + path + ": " + entry.native_message;
        }
    }
    return {};
}

}  // namespace detail

// `utf8_folder` in UTF-8; each file's path is the folder's joined with its
// name. Reads every file's header and export table, and runs none of them.
inline FolderScan scan_plugin_folder(const std::string& utf8_folder, ScanOptions options = {}) {
    FolderScan scan;
    scan.error = detail::scan_into(utf8_folder, options, scan.files);
    if (scan.error) {
        scan.message = "cannot read the folder " + utf8_folder + ": " + scan.error.message();
    }
    return scan;
}
inline FolderScan scan_plugin_folder(const char* utf8_folder, ScanOptions options = {}) {
    return scan_plugin_folder(std::string(utf8_folder != nullptr ? utf8_folder : ""), options);
}

// UTF-16 on Windows, the path's bytes elsewhere.
inline FolderScan scan_plugin_folder(const std::filesystem::path& folder,
                                     ScanOptions options = {}) {
    return scan_plugin_folder(detail::utf8_of_path(folder), options);
}

}  // namespace marrowfinch::host

// PluginLibrary: the library mapped by the platform's loader, its five entry
// points found by name, and a message naming the file for each way that fails.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "marrowfinch/host/detail/deprecated_calls.h"
#include "marrowfinch/host/detail/library_file.h"
#include "marrowfinch/host/detail/mapped_files.h"
#include "marrowfinch/host/file_kind.h"
#include "marrowfinch/host/plugin_files.h"

namespace marrowfinch::host::detail {

// What the loader said when it refused: its code where it gives one, and
// its text.
struct LoaderError {
    std::error_code code;
    std::string text;
};

#if defined(_WIN32)
// HMODULE, whichever way the declarations came (STRICT or not).
using ModuleHandle = decltype(LoadLibraryExW(nullptr, nullptr, 0));

inline LoaderError last_loader_error(const std::string& file) {
    const unsigned long code = GetLastError();
    return {std::error_code(static_cast<int>(code), std::system_category()),
            system_message(code, file)};
}

// The path: `file`, the checked file, is open with a handle that shares
// reading alone, so that until the loader returns nobody can write, rename
// or delete it, and the loader maps what was checked.
inline std::string name_for_loader(const LibraryFile& /*file*/, const std::string& path) {
    return path;
}

inline void* load_library(const std::string& loaded_name, LoaderError& error) {
    // Absolute, as the search flags require; the library's own dependencies
    // come from its folder and the system's, never from the current folder.
    std::error_code failed;
    std::filesystem::path target = std::filesystem::absolute(native_path(loaded_name), failed);
    if (failed) target = native_path(loaded_name);
    ModuleHandle module =
        LoadLibraryExW(target.c_str(), nullptr, kSearchDllLoadDir | kSearchDefaultDirs);
    // The file is named once, up front; the system's insert (as in "%1 is
    // not a valid Win32 application") gets a word instead.
    if (module == nullptr) error = last_loader_error("the library");
    return static_cast<void*>(module);
}
inline void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<ModuleHandle>(handle), name));
}
inline bool unload_library(void* handle, LoaderError& error) {
    if (FreeLibrary(static_cast<ModuleHandle>(handle)) != 0) return true;
    error = last_loader_error("the library");
    return false;
}
// The loader finds a module again by its path, and a mapped image cannot be
// written: once loaded, the handle may go, and the file may be renamed.
inline bool loader_needs_the_file(const std::string& /*loaded_name*/) { return false; }
#else
#if defined(__linux__)
// Whether `name` leads to the file open as `file`.
inline bool names_the_file(const std::string& name, const LibraryFile& file) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 &&
           FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)} == file.identity();
}
#endif

// The name the loader is given for `file`: on Linux the checked descriptor
// itself, so that the loader opens the very file that was read, whatever
// the path names by now; elsewhere the path.
inline std::string name_for_loader(const LibraryFile& file, const std::string& path) {
#if defined(__linux__)
    const std::string descriptor = "/fd/" + std::to_string(file.native_handle());
    // By the process's number rather than "self", so that a debugger, a
    // sanitizer's symbolizer or any other process of the same user can
    // open the library by the name the loader gives it, while this process
    // lives. Checked, as a process in a namespace of its own may see
    // another's /proc.
    std::string by_number = "/proc/" + std::to_string(::getpid()) + descriptor;
    if (names_the_file(by_number, file)) return by_number;
    std::string by_self = "/proc/self" + descriptor;
    // Without /proc (a chroot, a bare container) only the path is left.
    if (names_the_file(by_self, file)) return by_self;
#else
    static_cast<void>(file);
#endif
    // A path without a slash would send dlopen to the search path instead.
    return path.find('/') == std::string::npos ? "./" + path : path;
}

inline void* load_library(const std::string& loaded_name, LoaderError& error) {
    void* handle = dlopen(loaded_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // glibc keeps the dlerror text per thread.
        const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe)
        std::string text = reason != nullptr ? reason : "the loader gives no reason";
        // The loader names the file itself, but not when it is one of the
        // library's own dependencies that is missing.
        if (text.compare(0, loaded_name.size() + 2, loaded_name + ": ") == 0) {
            text.erase(0, loaded_name.size() + 2);
        }
        error.text = text;
    }
    return handle;
}
inline void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
inline bool unload_library(void* handle, LoaderError& error) {
    if (dlclose(handle) == 0) return true;
    const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe)
    error.text = reason != nullptr ? reason : "the loader gives no reason";
    return false;
}
// Whether the loader still has a library of that name. It finds a library
// by the name it was loaded by before it looks at any file, so while it has
// one loaded as "/proc/PID/fd/N", descriptor N must stay open on that file:
// reused for another, it would get the old library.
inline bool loader_needs_the_file(const std::string& loaded_name) {
    if (loaded_name.compare(0, 6, "/proc/") != 0) return false;
    void* still = dlopen(loaded_name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) {
        static_cast<void>(dlerror());  // NOLINT(concurrency-mt-unsafe): not the host's error
        return false;
    }
    dlclose(still);
    return true;
}
#endif

// What unmaps a library: the loader's call, or a stand-in that a test puts
// here to see a refusal handled.
using UnloadLibraryFunction = bool (*)(void* handle, LoaderError& error);
inline UnloadLibraryFunction& unload_library_function() {
    static UnloadLibraryFunction function = &unload_library;
    return function;
}

template <typename Function>
void resolve(void* handle, const char* name, Function& slot, std::vector<std::string>& missing) {
    void* symbol = find_symbol(handle, name);
    if (symbol == nullptr) {
        missing.emplace_back(name);
        return;
    }
    slot = reinterpret_cast<Function>(symbol);
}

inline PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_points_(std::exchange(other.entry_points_, {})),
      keep_mapped_(std::exchange(other.keep_mapped_, false)),
      identity_(std::exchange(other.identity_, {})) {}

inline PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_points_ = std::exchange(other.entry_points_, {});
        keep_mapped_ = std::exchange(other.keep_mapped_, false);
        identity_ = std::exchange(other.identity_, {});
    }
    return *this;
}

inline PluginLibrary::~PluginLibrary() { close(); }

// A refusal: the verdict on the file, in `result`.
inline bool refuse(PluginFile&& checked, OpenResult& result) {
    result.error = checked.error;
    result.message = std::move(checked.message);
    result.reason = std::move(checked.reason);
    result.native_error = checked.native_error;
    result.native_message = std::move(checked.native_message);
    result.missing_entry_points = std::move(checked.missing_entry_points);
    return false;
}

inline bool refuse_to_load(const std::string& utf8_path, std::string reason, OpenResult& result) {
    result.error = OpenError::not_loadable;
    result.reason = std::move(reason);
    result.message = "cannot load " + utf8_path + ": " + result.reason;
    return false;
}

inline bool PluginLibrary::open(const std::string& utf8_path, OpenResult& result) {
    close();
    // Opened once: the checks below and the loader read this one file,
    // whatever the path names meanwhile.
    LibraryFile file;
    const FileOpening opening = file.open(utf8_path);
    if (opening.status != FileOpenStatus::opened) {
        return refuse(plugin_file_of(exports_of_opening(opening), utf8_path), result);
    }
    const FileIdentity identity = file.identity();
    const FileStamp stamp = stamp_of(file);
    // Mapped here already, the loader hands back that mapping by the name it
    // knows it by; each new descriptor's name would otherwise join the
    // names it keeps.
    std::string known_name;
    const MappedState mapped = hold_if_mapped(identity, stamp, known_name);
    if (mapped == MappedState::changed) {
        return refuse_to_load(utf8_path,
                              "it was written in place since it was mapped here, so the mapping "
                              "holds neither the old library nor the new one; a plugin is "
                              "replaced by renaming a new file over it",
                              result);
    }
    const bool held = mapped == MappedState::mapped;
    const auto give_back = [&] {
        if (held) release_mapped(identity, &loader_needs_the_file);
    };
    // Read before it is mapped: a file that is no plugin runs nothing.
    PluginFile checked = inspect_plugin_file(file, utf8_path);
    if (!checked) {
        give_back();
        return refuse(std::move(checked), result);
    }
#if defined(_WIN32)
    const std::string loaded_name = name_for_loader(file, utf8_path);
#else
    const std::string loaded_name = held ? known_name : name_for_loader(file, utf8_path);
#endif
    LoaderError refused;
    void* handle = load_library(loaded_name, refused);
    if (handle == nullptr) {
        give_back();
        result.native_error = refused.code;
        result.native_message = refused.text;
        return refuse_to_load(utf8_path, std::move(refused.text), result);
    }
    if (mapped_from_another_file(handle, identity)) {
        LoaderError ignored;
        unload_library_function()(handle, ignored);
        give_back();
        return refuse_to_load(utf8_path,
                              "the loader gives the library it mapped from an earlier file at "
                              "this path, which is still mapped here (kept mapped, or unloading "
                              "while a call is in progress)",
                              result);
    }
    // From here the list holds it; on Windows the handle goes with `file`:
    // the loader has the library now, and a mapped library may be renamed,
    // as an update by rename does.
#if defined(_WIN32)
    file.close();
#endif
    if (held) file.close();
    add_mapped(identity, stamp, handle, loaded_name, std::move(file), held);
    handle_ = handle;
    identity_ = identity;
    PluginEntryPoints found;
    std::vector<std::string> missing;
    resolve(handle, "PluginGetRuntime", found.get_runtime, missing);
    resolve(handle, "PluginOnLoad", found.on_load, missing);
    resolve(handle, "PluginOnEvent", found.on_event, missing);
    resolve(handle, "PluginOnUnload", found.on_unload, missing);
    resolve(handle, "PluginSetCallback", found.set_callback, missing);
    if (!missing.empty()) {
        // Where the file's names were not read (Mach-O), the loader's lookup
        // tells.
        result.error = OpenError::missing_entry_point;
        result.reason = "lacks the entry point(s) ";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            result.reason += (i == 0 ? "" : ", ") + missing[i];
        }
        result.message = utf8_path + " " + result.reason;
        result.missing_entry_points = std::move(missing);
        close();
        return false;
    }
    entry_points_ = found;
    return true;
}

inline bool PluginLibrary::close(std::error_code& error, std::string& message) noexcept {
    void* handle = std::exchange(handle_, nullptr);
    entry_points_ = {};
    if (handle == nullptr) return true;
    if (keep_mapped_) {
        keep_mapped_for_good(identity_);
        return true;
    }
    bool unloaded = false;
    try {
        LoaderError refused;
        unloaded = unload_library_function()(handle, refused);
        if (!unloaded) {
            error = refused.code;
            message = std::move(refused.text);
        }
    } catch (...) {
        // Only a text that could not be copied: the refusal still counts.
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    // Still mapped, its code valid: listed, with its stamp, for good.
    if (!unloaded) keep_mapped_for_good(identity_);
    release_mapped(identity_, &loader_needs_the_file);
    return unloaded;
}

inline void PluginLibrary::close() noexcept {
    std::error_code ignored_error;
    std::string ignored_message;
    close(ignored_error, ignored_message);
}

MARROWFINCH_HOST_DEPRECATED_CALLS_BEGIN
inline OpenStatus PluginLibrary::open(const std::string& utf8_path, std::string& message) {
    OpenResult result;
    if (open(utf8_path, result)) return {};
    message = std::move(result.message);
    return {result.error};
}
MARROWFINCH_HOST_DEPRECATED_CALLS_END

}  // namespace marrowfinch::host::detail

// PluginLibrary: the library mapped by the platform's loader, its five entry
// points found by name, and a message naming the file for each way that fails.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "marrowfinch/host/detail/deprecated_calls.h"
#include "marrowfinch/host/file_kind.h"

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

inline void* load_library(const std::string& path, LoaderError& error) {
    // Absolute, as the search flags require; the library's own dependencies
    // come from its folder and the system's, never from the current folder.
    std::error_code failed;
    std::filesystem::path target = std::filesystem::absolute(native_path(path), failed);
    if (failed) target = native_path(path);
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
#else
inline void* load_library(const std::string& path, LoaderError& error) {
    // A path without a slash would send dlopen to the search path instead.
    const std::string target = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // glibc keeps the dlerror text per thread.
        const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe)
        std::string text = reason != nullptr ? reason : "the loader gives no reason";
        // The loader names the file itself, but not when it is one of the
        // library's own dependencies that is missing.
        if (text.compare(0, target.size() + 2, target + ": ") == 0) {
            text.erase(0, target.size() + 2);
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
      keep_mapped_(std::exchange(other.keep_mapped_, false)) {}

inline PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_points_ = std::exchange(other.entry_points_, {});
        keep_mapped_ = std::exchange(other.keep_mapped_, false);
    }
    return *this;
}

inline PluginLibrary::~PluginLibrary() { close(); }

inline bool PluginLibrary::open(const std::string& utf8_path, OpenResult& result) {
    close();
    // Read before it is mapped: a file that is no plugin runs nothing.
    PluginFile checked = inspect_plugin_file(utf8_path);
    if (!checked) {
        result.error = checked.error;
        result.message = std::move(checked.message);
        result.reason = std::move(checked.reason);
        result.native_error = checked.native_error;
        result.native_message = std::move(checked.native_message);
        result.missing_entry_points = std::move(checked.missing_entry_points);
        return false;
    }
    LoaderError refused;
    void* handle = load_library(utf8_path, refused);
    if (handle == nullptr) {
        result.error = OpenError::not_loadable;
        result.reason = refused.text;
        result.message = "cannot load " + utf8_path + ": " + refused.text;
        result.native_error = refused.code;
        result.native_message = std::move(refused.text);
        return false;
    }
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
        LoaderError ignored;
        unload_library_function()(handle, ignored);
        return false;
    }
    handle_ = handle;
    entry_points_ = found;
    return true;
}

inline bool PluginLibrary::close(std::error_code& error, std::string& message) noexcept {
    void* handle = std::exchange(handle_, nullptr);
    entry_points_ = {};
    if (handle == nullptr || keep_mapped_) return true;
    try {
        LoaderError refused;
        if (unload_library_function()(handle, refused)) return true;
        error = refused.code;
        message = std::move(refused.text);
    } catch (...) {
        // Only a text that could not be copied: the refusal still counts.
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    return false;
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

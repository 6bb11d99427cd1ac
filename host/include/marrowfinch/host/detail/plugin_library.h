// PluginLibrary: the library mapped by the platform's loader, its five entry
// points found by name, and a message naming the file for each way that fails.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "marrowfinch/host/file_kind.h"

namespace marrowfinch::host::detail {

#if defined(_WIN32)
// HMODULE, whichever way the declarations came (STRICT or not).
using ModuleHandle = decltype(LoadLibraryExW(nullptr, nullptr, 0));

inline void* load_library(const std::string& path, std::string& error) {
    // Absolute, as the search flags require; the library's own dependencies
    // come from its folder and the system's, never from the current folder.
    std::error_code failed;
    std::filesystem::path target = std::filesystem::absolute(native_path(path), failed);
    if (failed) target = native_path(path);
    ModuleHandle module =
        LoadLibraryExW(target.c_str(), nullptr, kSearchDllLoadDir | kSearchDefaultDirs);
    if (module == nullptr) {
        // The file is named once, up front; the system's insert (as in "%1 is
        // not a valid Win32 application") gets a word instead.
        error = "cannot load " + path + ": " + system_message(GetLastError(), "the library");
    }
    return static_cast<void*>(module);
}
inline void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<ModuleHandle>(handle), name));
}
inline void unload_library(void* handle) { FreeLibrary(static_cast<ModuleHandle>(handle)); }
#else
inline void* load_library(const std::string& path, std::string& error) {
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
        error = "cannot load " + path + ": " + text;
    }
    return handle;
}
inline void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
inline void unload_library(void* handle) { dlclose(handle); }
#endif

template <typename Function>
void resolve(void* handle, const char* name, Function& slot, std::string& missing) {
    void* symbol = find_symbol(handle, name);
    if (symbol == nullptr) {
        missing += missing.empty() ? name : std::string(", ") + name;
        return;
    }
    slot = reinterpret_cast<Function>(symbol);
}

}  // namespace marrowfinch::host::detail

namespace marrowfinch::host {

inline PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_points_(std::exchange(other.entry_points_, {})) {}

inline PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_points_ = std::exchange(other.entry_points_, {});
    }
    return *this;
}

inline PluginLibrary::~PluginLibrary() { close(); }

inline OpenStatus PluginLibrary::open(const std::string& utf8_path, std::string& message) {
    close();
    std::error_code failed;
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::path(native_path(utf8_path)), failed);
    if (!std::filesystem::exists(status)) {
        message = "no such file: " + utf8_path;
        return {OpenError::no_such_file};
    }
    if (std::filesystem::is_directory(status)) {
        message = utf8_path + " is a folder, not a library";
        return {OpenError::folder};
    }
    const FileKind kind = sniff_file_kind(utf8_path);
    if (kind.format == BinaryFormat::unknown) {
        // Every library begins with its format's header; the loader's own
        // words for anything else ("file too short", "invalid ELF header")
        // say less.
        message = utf8_path + " is not a library: it has no ELF, PE or Mach-O header";
        return {OpenError::not_a_library};
    }
    if (is_foreign(kind)) {
        message = utf8_path + " is " + kind.description + ", which this system cannot load";
        return {OpenError::foreign_library};
    }
    void* handle = detail::load_library(utf8_path, message);
    if (handle == nullptr) return {OpenError::not_loadable};
    PluginEntryPoints found;
    std::string missing;
    detail::resolve(handle, "PluginGetRuntime", found.get_runtime, missing);
    detail::resolve(handle, "PluginOnLoad", found.on_load, missing);
    detail::resolve(handle, "PluginOnEvent", found.on_event, missing);
    detail::resolve(handle, "PluginOnUnload", found.on_unload, missing);
    detail::resolve(handle, "PluginSetCallback", found.set_callback, missing);
    if (!missing.empty()) {
        message = utf8_path + " lacks the entry point(s) " + missing;
        detail::unload_library(handle);
        return {OpenError::missing_entry_point};
    }
    handle_ = handle;
    entry_points_ = found;
    return {};
}

inline void PluginLibrary::close() noexcept {
    if (handle_ != nullptr) detail::unload_library(handle_);
    handle_ = nullptr;
    entry_points_ = {};
}

}  // namespace marrowfinch::host

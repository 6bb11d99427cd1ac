#include "plugin_library.h"

#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace marrowfinch::host {
namespace {

#if defined(_WIN32)
void* load_library(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        const DWORD code = GetLastError();
        char message[512] = {};
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       message, sizeof message, nullptr);
        error = "cannot load " + path + ": " + message;
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    }
    return reinterpret_cast<void*>(module);
}
void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void unload_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* load_library(const std::string& path, std::string& error) {
    // A path without a slash would send dlopen to the search path instead.
    const std::string target = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // glibc keeps the dlerror text per thread.
        const char* message = dlerror();  // NOLINT(concurrency-mt-unsafe)
        error = message != nullptr ? message : "cannot load " + path;
    }
    return handle;
}
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void unload_library(void* handle) { dlclose(handle); }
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

}  // namespace

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_points_(std::exchange(other.entry_points_, {})) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_points_ = std::exchange(other.entry_points_, {});
    }
    return *this;
}

PluginLibrary::~PluginLibrary() { close(); }

bool PluginLibrary::open(const std::string& path, std::string& error) {
    close();
    void* handle = load_library(path, error);
    if (handle == nullptr) return false;
    PluginEntryPoints found;
    std::string missing;
    resolve(handle, "PluginGetRuntime", found.get_runtime, missing);
    resolve(handle, "PluginOnLoad", found.on_load, missing);
    resolve(handle, "PluginOnEvent", found.on_event, missing);
    resolve(handle, "PluginOnUnload", found.on_unload, missing);
    resolve(handle, "PluginSetCallback", found.set_callback, missing);
    if (!missing.empty()) {
        error = path + " lacks the entry point(s) " + missing;
        unload_library(handle);
        return false;
    }
    handle_ = handle;
    entry_points_ = found;
    return true;
}

void PluginLibrary::close() noexcept {
    if (handle_ != nullptr) unload_library(handle_);
    handle_ = nullptr;
    entry_points_ = {};
}

}  // namespace marrowfinch::host

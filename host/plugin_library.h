// Loads a plugin library by path and finds its five entry points, on POSIX
// (dlopen) and Windows (LoadLibrary) alike.
#pragma once

#include <string>

#include "plugin_api.h"

namespace marrowfinch::host {

struct PluginEntryPoints {
    PluginGetRuntimeFn get_runtime = nullptr;
    PluginOnLoadFn on_load = nullptr;
    PluginOnEventFn on_event = nullptr;
    PluginOnUnloadFn on_unload = nullptr;
    PluginSetCallbackFn set_callback = nullptr;
};

// Owns one loaded library; unloading happens when the object goes.
class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;
    ~PluginLibrary();

    // Loads the library at `path` and resolves all five entry points. On
    // failure returns false and describes why in `error` (the loader's own
    // message, or the names of the entry points that are missing).
    bool open(const std::string& path, std::string& error);
    void close() noexcept;

    [[nodiscard]] bool is_open() const noexcept { return handle_ != nullptr; }
    [[nodiscard]] const PluginEntryPoints& entry_points() const noexcept { return entry_points_; }

private:
    void* handle_ = nullptr;
    PluginEntryPoints entry_points_;
};

}  // namespace marrowfinch::host

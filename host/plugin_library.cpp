/*
 * Loads a plugin's shared library and finds its five entry points, with one set of helpers for
 * Windows and one for POSIX systems behind the same names. PluginLibrary owns the loaded handle:
 * open() checks the path and the kind of file, loads it and resolves the symbols, and stores the
 * handle and pointers only once they are all found. Failures come back as a status plus a message
 * for the user. Paths and messages are UTF-8, converted to and from UTF-16 at the Windows calls.
 */
#include <filesystem>
#include <system_error>
#include <utility>

#include "marrowfinch/host.h"
#include "plugin_file_kind.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
// Older SDK headers lack these (Windows 8 and KB2533623 onwards).
#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif
#else
#include <dlfcn.h>
#endif

namespace marrowfinch::host {
namespace {

#if defined(_WIN32)
// The first conversion only measures, the second writes. As the length is explicit, no terminator
// is counted in the size. A failed or empty conversion measures 0 and gives an empty string.
std::string utf8_of(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    }
    return result;
}

std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders
    // such as %1 alone, since no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message =
        length > 0 ? utf8_of(text, static_cast<int>(length)) : "error " + std::to_string(code);
    LocalFree(text);
    // System messages end in a line break, which would split the message they are put into.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}

std::wstring full_path(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The measured size counts the terminator, the written length does not: C:\a.dll measures 9
    // and writes 8. A result of 9 or more would mean the buffer was too short, so the text is
    // dropped and the path is returned as given.
    full.resize(written < size ? written : 0);
    return full.empty() ? path : full;
}

void* load_library(const std::string& path, std::string& error) {
    // Absolute, as the search flags require; the library's own dependencies
    // come from its folder and the system's, never from the current folder.
    const std::wstring target = full_path(native_path(path));
    HMODULE module =
        LoadLibraryExW(target.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) error = "cannot load " + path + ": " + system_message(GetLastError());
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
    // RTLD_NOW makes unresolved symbols fail here rather than in a later call into the plugin;
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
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

// A symbol that is not found leaves the slot as it was and adds its name to the list, so one
// message can report them all, as in "PluginOnLoad, PluginOnUnload".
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

#if defined(_WIN32)
std::wstring native_path(const std::string& utf8_path) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (utf8_path.empty()) return {};
    const int length = static_cast<int>(utf8_path.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8_path.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8_path.data(), length, wide.data(), size);
    return wide;
}
#else
std::string native_path(const std::string& utf8_path) { return utf8_path; }
#endif

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    // On Windows argv is in the process's code page, which may lack characters of a path, so the
    // arguments are parsed again from the UTF-16 command line. If that fails, argv serves as it
    // is.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) {
            arguments.push_back(utf8_of(wide[i], static_cast<int>(wcslen(wide[i]))));
        }
        // The pointers and their strings are one block, freed at once.
        LocalFree(wide);
        return arguments;
    }
#endif
    return {argv, argv + argc};
}

// The source is left with a null handle, so its destructor does not unload the library that moved
// here.
PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_points_(std::exchange(other.entry_points_, {})) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    // Without this check a self-move would unload the library in close() before taking its handle.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_points_ = std::exchange(other.entry_points_, {});
    }
    return *this;
}

PluginLibrary::~PluginLibrary() { close(); }

// Whatever was open is closed first, even if the new file then fails, so after any error return
// the object is closed.
OpenStatus PluginLibrary::open(const std::string& utf8_path, std::string& message) {
    close();
    std::error_code ignored;
    // The error_code overload reports failure as false instead of throwing.
    if (!std::filesystem::exists(std::filesystem::path(native_path(utf8_path)), ignored)) {
        message = "no such file: " + utf8_path;
        return {OpenError::no_such_file};
    }
    const FileKind kind = sniff_file_kind(utf8_path);
    if (is_foreign(kind)) {
        message = utf8_path + " is " + kind.description + ", which this system cannot load";
        return {OpenError::foreign_library};
    }
    void* handle = load_library(utf8_path, message);
    if (handle == nullptr) return {OpenError::not_loadable};
    PluginEntryPoints found;
    std::string missing;
    resolve(handle, "PluginGetRuntime", found.get_runtime, missing);
    resolve(handle, "PluginOnLoad", found.on_load, missing);
    resolve(handle, "PluginOnEvent", found.on_event, missing);
    resolve(handle, "PluginOnUnload", found.on_unload, missing);
    resolve(handle, "PluginSetCallback", found.set_callback, missing);
    // The handle is not yet in handle_, so close() would not release it; it has to be unloaded
    // here.
    if (!missing.empty()) {
        message = utf8_path + " lacks the entry point(s) " + missing;
        unload_library(handle);
        return {OpenError::missing_entry_point};
    }
    handle_ = handle;
    entry_points_ = found;
    return {};
}

// The entry points are cleared along with the handle because they point into the unloaded library.
// A second call finds a null handle and unloads nothing.
void PluginLibrary::close() noexcept {
    if (handle_ != nullptr) unload_library(handle_);
    handle_ = nullptr;
    entry_points_ = {};
}

}  // namespace marrowfinch::host

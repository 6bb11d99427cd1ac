// The few calls of the platform's loader and text conversion that the host
// library makes, without <windows.h>: its macros (min, max, ERROR, DELETE...)
// and its thousands of names would otherwise land in every file of the host
// that includes marrowfinch/host.h. The declarations below are those of the
// Windows SDK and MinGW-w64 headers, type for type, so that a file which
// includes <windows.h> as well (before or after) sees the same functions.
// A host that builds with NO_STRICT (where HMODULE is void*) defines
// MARROWFINCH_HOST_USE_WINDOWS_H to take the system's header instead.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(MARROWFINCH_HOST_USE_WINDOWS_H) || defined(_WINDOWS_)
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
struct HINSTANCE__;  // windows.h's HMODULE, as STRICT declares it
extern "C" {
__declspec(dllimport) HINSTANCE__* __stdcall LoadLibraryExW(const wchar_t* file, void* reserved,
                                                            unsigned long flags);
__declspec(dllimport) std::intptr_t(__stdcall* __stdcall GetProcAddress(HINSTANCE__* module,
                                                                        const char* name))();
__declspec(dllimport) int __stdcall FreeLibrary(HINSTANCE__* module);
__declspec(dllimport) unsigned long __stdcall GetLastError();
__declspec(dllimport) unsigned long __stdcall FormatMessageW(
    unsigned long flags, const void* source, unsigned long message_id, unsigned long language_id,
    wchar_t* buffer, unsigned long size, va_list* arguments);
__declspec(dllimport) void* __stdcall LocalFree(void* memory);
__declspec(dllimport) int __stdcall MultiByteToWideChar(unsigned int code_page, unsigned long flags,
                                                        const char* text, int length, wchar_t* wide,
                                                        int wide_length);
__declspec(dllimport) int __stdcall WideCharToMultiByte(unsigned int code_page, unsigned long flags,
                                                        const wchar_t* wide, int wide_length,
                                                        char* text, int length,
                                                        const char* default_char,
                                                        int* used_default_char);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) wchar_t** __stdcall CommandLineToArgvW(const wchar_t* command_line,
                                                             int* count);
}
#endif
#if defined(_MSC_VER)
// CommandLineToArgvW, for hosts that build without CMake's target.
#pragma comment(lib, "shell32.lib")
#endif
#else
#include <dlfcn.h>
#endif

namespace marrowfinch::host::detail {

#if defined(_WIN32)
inline constexpr unsigned int kUtf8CodePage = 65001;  // CP_UTF8
inline constexpr unsigned long kFormatAllocateBuffer =
    0x00000100;                                                    // FORMAT_MESSAGE_ALLOCATE_BUFFER
inline constexpr unsigned long kFormatIgnoreInserts = 0x00000200;  // FORMAT_MESSAGE_IGNORE_INSERTS
inline constexpr unsigned long kFormatFromSystem = 0x00001000;     // FORMAT_MESSAGE_FROM_SYSTEM
// Windows 8 and KB2533623 onwards.
inline constexpr unsigned long kSearchDllLoadDir = 0x00000100;   // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
inline constexpr unsigned long kSearchDefaultDirs = 0x00001000;  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS

inline std::string utf8_of(const wchar_t* text, std::size_t length) {
    const int count = static_cast<int>(length);
    const int size =
        WideCharToMultiByte(kUtf8CodePage, 0, text, count, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(kUtf8CodePage, 0, text, count, result.data(), size, nullptr, nullptr);
    }
    return result;
}

inline std::wstring wide_of(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int length = static_cast<int>(utf8.size());
    const int size = MultiByteToWideChar(kUtf8CodePage, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(kUtf8CodePage, 0, utf8.data(), length, wide.data(), size);
    return wide;
}

// The system's text for `code`, its insert %1 filled with `file`: the loader's
// texts name the file that way ("%1 is not a valid Win32 application.").
inline std::string system_message(unsigned long code, const std::string& file) {
    wchar_t* text = nullptr;
    const unsigned long length =
        FormatMessageW(kFormatAllocateBuffer | kFormatFromSystem | kFormatIgnoreInserts, nullptr,
                       code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? utf8_of(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    for (std::size_t at = message.find("%1"); at != std::string::npos;
         at = message.find("%1", at + file.size())) {
        message.replace(at, 2, file);
    }
    return message;
}

inline std::vector<std::string> command_line_arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) return arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(utf8_of(wide[i], std::wcslen(wide[i])));
    LocalFree(static_cast<void*>(wide));
    return arguments;
}
#endif

}  // namespace marrowfinch::host::detail

namespace marrowfinch::host {

// A UTF-8 path as this system's loader and file functions expect it:
// UTF-16 on Windows, the bytes as they are elsewhere.
#if defined(_WIN32)
inline std::wstring native_path(const std::string& utf8_path) { return detail::wide_of(utf8_path); }
#else
inline std::string native_path(const std::string& utf8_path) { return utf8_path; }
#endif

// The program's arguments in UTF-8, for paths to hand to open(): on Windows
// read again from the UTF-16 command line (main's argv is in the ANSI code
// page, which cannot hold most names), elsewhere argv as it is.
inline std::vector<std::string> utf8_arguments(int argc, char** argv) {
#if defined(_WIN32)
    std::vector<std::string> arguments = detail::command_line_arguments();
    if (!arguments.empty()) return arguments;
#endif
    return {argv, argv + argc};
}

}  // namespace marrowfinch::host

/*
 * A minimal host: loads a marrowfinch plugin by path, registers a callback,
 * sends a few events and prints every reply.
 *
 *   host_example PATH_TO_PLUGIN
 */
#include <stdio.h>
#include <string.h>

#include "plugin_api.h"

#if defined(_WIN32)
#include <windows.h>
/* After windows.h. */
#include <shellapi.h>
#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif
typedef HMODULE LibraryHandle;
/* The path as UTF-16 from the command line (argv holds the ANSI code page,
 * which cannot spell most folder names), made absolute; the plugin's own
 * dependencies are then found beside it and in the system's folders, never
 * in the current folder. */
static LibraryHandle open_library(const char* ansi_path_unused) {
    static wchar_t full_path[32768];
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    DWORD length = 0;
    (void)ansi_path_unused;
    if (arguments == NULL) return NULL;
    if (count == 2) length = GetFullPathNameW(arguments[1], 32768, full_path, NULL);
    LocalFree(arguments);
    if (length == 0 || length >= 32768) return NULL;
    return LoadLibraryExW(full_path, NULL,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}
static void* find_entry_point(LibraryHandle library, const char* name) {
    FARPROC procedure = GetProcAddress(library, name);
    void* symbol;
    memcpy(&symbol, &procedure, sizeof symbol);
    return symbol;
}
static void close_library(LibraryHandle library) { FreeLibrary(library); }
#else
#include <dlfcn.h>
typedef void* LibraryHandle;
static LibraryHandle open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_entry_point(LibraryHandle library, const char* name) {
    return dlsym(library, name);
}
static void close_library(LibraryHandle library) { dlclose(library); }
#endif

/* Replies are not NUL-terminated and live only until we return: print them
 * by length, right here. */
static void on_reply(const char* name, size_t name_length, const char* payload,
                     size_t payload_length) {
    printf("<- %.*s %.*s\n", (int)name_length, name, (int)payload_length, payload);
}

static void send_event(PluginOnEventFn on_event, const char* name, const char* payload) {
    printf("-> %s %s\n", name, payload);
    on_event(name, (int32_t)strlen(name), payload, (int32_t)strlen(payload));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PATH_TO_PLUGIN\n", argv[0]);
        return 2;
    }
    LibraryHandle library = open_library(argv[1]);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }

    /* Object pointers and function pointers convert through memcpy in
     * strictly conforming C. */
    PluginGetRuntimeFn get_runtime;
    PluginOnLoadFn on_load;
    PluginOnEventFn on_event;
    PluginOnUnloadFn on_unload;
    void* symbol;
    symbol = find_entry_point(library, "PluginGetRuntime");
    memcpy(&get_runtime, &symbol, sizeof symbol);
    symbol = find_entry_point(library, "PluginOnLoad");
    memcpy(&on_load, &symbol, sizeof symbol);
    symbol = find_entry_point(library, "PluginOnEvent");
    memcpy(&on_event, &symbol, sizeof symbol);
    symbol = find_entry_point(library, "PluginOnUnload");
    memcpy(&on_unload, &symbol, sizeof symbol);
    if (get_runtime == NULL || on_load == NULL || on_event == NULL || on_unload == NULL) {
        fprintf(stderr, "%s is not a marrowfinch plugin\n", argv[1]);
        close_library(library);
        return 1;
    }

    printf("runtime: %s\n", get_runtime());
    on_load("", 0, on_reply);
    send_event(on_event, "ping", "");
    send_event(on_event, "stats", "");
    send_event(on_event, "ui_message", "Hello, \"world\"");
    on_unload();
    close_library(library);
    return 0;
}

/*
 * Loads the installed plugin, exchanges a ping and checks the pong.
 *
 *   consumer [PATH_TO_PLUGIN]   (default: the path find_package gave)
 */
#include <stdio.h>
#include <string.h>

#include "plugin_api.h"

#if defined(_WIN32)
#include <windows.h>
typedef HMODULE LibraryHandle;
static LibraryHandle open_library(const char* path) { return LoadLibraryA(path); }
static void* find_entry_point(LibraryHandle library, const char* name) {
    FARPROC procedure = GetProcAddress(library, name);
    void* symbol;
    /* The bytes are copied because ISO C defines no conversion between a function pointer and
       void*. A failed lookup stays null, which main tests for. */
    memcpy(&symbol, &procedure, sizeof symbol);
    return symbol;
}
static void close_library(LibraryHandle library) { FreeLibrary(library); }
#else
#include <dlfcn.h>
typedef void* LibraryHandle;
/* RTLD_NOW resolves the plugin's undefined functions here, so a missing one fails the load and not
   a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded afterwards. */
static LibraryHandle open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* find_entry_point(LibraryHandle library, const char* name) {
    return dlsym(library, name);
}
static void close_library(LibraryHandle library) { dlclose(library); }
#endif

static int ready_count;
static int pong_count;

static void on_reply(const char* name, size_t name_length, const char* payload,
                     size_t payload_length) {
    (void)payload;
    /* The length is compared first, so memcmp never reads beyond the name and no terminating zero
       is needed. */
    if (name_length == 5 && memcmp(name, "ready", 5) == 0) ready_count++;
    /* A pong that carries a payload is not counted, so it fails the final check just as a missing
       one does. */
    if (name_length == 4 && memcmp(name, "pong", 4) == 0 && payload_length == 0) pong_count++;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : MARROWFINCH_PLUGIN_FILE;
    LibraryHandle library = open_library(path);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", path);
        return 1;
    }
    PluginOnLoadFn on_load;
    PluginOnEventFn on_event;
    PluginOnUnloadFn on_unload;
    void* symbol = find_entry_point(library, "PluginOnLoad");
    /* The same copy in the other direction, from void* to a function pointer. All three lookups
       finish before the null test, so one message covers any that is absent. */
    memcpy(&on_load, &symbol, sizeof symbol);
    symbol = find_entry_point(library, "PluginOnEvent");
    memcpy(&on_event, &symbol, sizeof symbol);
    symbol = find_entry_point(library, "PluginOnUnload");
    memcpy(&on_unload, &symbol, sizeof symbol);
    if (on_load == NULL || on_event == NULL || on_unload == NULL) {
        fprintf(stderr, "%s lacks the entry points\n", path);
        close_library(library);
        return 1;
    }

    /* Nothing waits for replies: both must have arrived by the time the counters are read below.
       The plugin has to stay loaded until on_unload returns, since these pointers lead into it. */
    on_load("", 0, on_reply);
    on_event("ping", 4, NULL, 0);
    on_unload();
    close_library(library);

    if (ready_count != 1 || pong_count != 1) {
        fprintf(stderr, "expected one ready and one pong, got %d and %d\n", ready_count,
                pong_count);
        return 1;
    }
    printf("ping -> pong from %s\n", path);
    return 0;
}

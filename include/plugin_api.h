/*
 * plugin_api.h - the binary boundary between a host application and a
 * marrowfinch plugin.
 *
 * A plugin is a shared library (a DLL on Windows, a shared object elsewhere)
 * that exports exactly the five functions declared below, by these names,
 * undecorated, with C linkage. A host loads the library at run time, looks the
 * five names up, and drives the plugin through them. This header is the whole
 * contract; it is valid C99, C11 and C++ and compiles with GCC, Clang and MSVC.
 *
 * Texts
 *   Host to plugin: a text is a pointer to bytes and a signed 32-bit length.
 *   It reads as empty when the pointer is null or the length is 0 or
 *   negative; that is never an error. No terminating NUL is expected or read.
 *   The bytes belong to the host; the plugin reads them only during the call
 *   and keeps no pointer to them.
 *
 *   Plugin to host: every reply is handed to the host's PluginCallback as a
 *   pointer and a length. No terminating NUL is promised, so read exactly the
 *   given number of bytes. The bytes belong to the plugin and stay valid only
 *   until the callback returns: copy what you want to keep.
 *
 * Replies
 *   Every reply travels through the one registered PluginCallback, on the
 *   thread that made the call, before that call returns; there is at most one
 *   reply per PluginOnLoad or PluginOnEvent call. Reply payloads are JSON texts
 *   (or empty):
 *
 *     on load        "ready"        {"message":"marrowfinch plugin ready"}
 *     "ping"         "pong"         empty (length 0, pointer not null)
 *     "stats"        "stats_reply"  {"event_count":N}
 *     "ui_message"   "echo"         {"message":"echo from Vesk: TEXT"}
 *
 *   TEXT is the request payload's leading UTF-8 characters that fit wholly
 *   within its first MARROWFINCH_MAX_ECHOED_LENGTH (450) bytes, ill-formed
 *   sequences replaced by U+FFFD and escaped as a JSON string, so an echo is
 *   always valid JSON of at most MARROWFINCH_MAX_REPLY_LENGTH bytes.
 *
 * State
 *   The plugin keeps two values per loaded library: the registered callback
 *   and a 64-bit count of PluginOnEvent calls. Both start empty and zero when
 *   the library is mapped; the library runs no code of its own when it is
 *   loaded or unloaded. All entry points may be called from any thread; the
 *   count is exact under concurrent calls. (This goes beyond the ABI itself,
 *   which has a host make one call at a time; vesk-host check tests it in
 *   its cases tagged beyond-abi.) Entry points may be called again from
 *   inside the callback.
 *
 * Errors
 *   None are reported. Bad arguments read as empty text, unknown events are
 *   counted and ignored, and the integer results are always 0.
 */
#ifndef MARROWFINCH_PLUGIN_API_H
#define MARROWFINCH_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

/*
 * MARROWFINCH_API marks the five entry points. The plugin's own build defines
 * MARROWFINCH_BUILDING_PLUGIN to export them; everyone else gets the import
 * form (or nothing, where the platform needs none). Hosts that load the
 * library at run time use the *Fn pointer types below and never link to it.
 */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(MARROWFINCH_BUILDING_PLUGIN)
#define MARROWFINCH_API __declspec(dllexport)
#else
#define MARROWFINCH_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define MARROWFINCH_API __attribute__((visibility("default")))
#else
#define MARROWFINCH_API
#endif

/* The runtime identifier that PluginGetRuntime returns. */
#define MARROWFINCH_RUNTIME "vesk"

/* An echo carries at most this many leading bytes of the payload. */
#define MARROWFINCH_MAX_ECHOED_LENGTH 450

/* No reply payload is longer than this many bytes (a worst-case echo). */
#define MARROWFINCH_MAX_REPLY_LENGTH 2730

#ifdef __cplusplus
extern "C" {
#endif

/*
 * PluginCallback - the host's receiver of reply events.
 *
 * Supplied by the host through PluginOnLoad or PluginSetCallback. Called by
 * the plugin synchronously, on the thread of the PluginOnLoad or PluginOnEvent
 * call that produced the reply, before that call returns.
 *
 *   name, name_length        the reply's event name, e.g. "pong"
 *   payload, payload_length  the reply's payload, a JSON text or empty;
 *                            payload is never null
 *
 * Both texts belong to the plugin and are valid only until the callback
 * returns; neither is NUL-terminated. The callback may call any entry point,
 * PluginOnEvent included: an inner call counts and replies on its own.
 */
typedef void (*PluginCallback)(const char* name, size_t name_length, const char* payload,
                               size_t payload_length);

/*
 * PluginGetRuntime - the runtime identifier.
 *
 * Called by the host at any time, before PluginOnLoad and after PluginOnUnload
 * included, usually right after loading to check that it knows the plugin.
 * Returns the static NUL-terminated text "vesk" (MARROWFINCH_RUNTIME); the
 * same pointer on every call, valid while the library is loaded, owned by the
 * plugin. Changes no state and sends nothing.
 */
MARROWFINCH_API const char* PluginGetRuntime(void);

/*
 * PluginOnLoad - start the plugin's session with the host.
 *
 * Called by the host first, once the entry points are found, and again
 * whenever it wants to start over.
 *
 *   config, config_length  the host's configuration text; accepted and
 *                          ignored, may be null
 *   callback               the receiver of all replies, may be null
 *
 * Stores the callback, sets the event count to 0, then sends "ready" with
 * payload {"message":"marrowfinch plugin ready"} to the callback, unless it is
 * null. Returns 0.
 */
MARROWFINCH_API int32_t PluginOnLoad(const char* config, int32_t config_length,
                                     PluginCallback callback);

/*
 * PluginOnEvent - deliver one event to the plugin.
 *
 * Called by the host any number of times, in any state.
 *
 *   name, name_length        the event name, matched by exact bytes and length
 *                            against "ping", "stats" and "ui_message"
 *   payload, payload_length  the event payload; only "ui_message" reads it
 *
 * Adds 1 to the event count (every call, whatever the name, wrapping at
 * 2^64), then answers a known request with one reply to the callback
 * registered at that moment; with no callback the reply is dropped. Other
 * names are ignored. Returns 0.
 */
MARROWFINCH_API int32_t PluginOnEvent(const char* name, int32_t name_length, const char* payload,
                                      int32_t payload_length);

/*
 * PluginOnUnload - end the plugin's session with the host.
 *
 * Called by the host last, before it unloads the library. Forgets the
 * callback and sets the event count to 0. Sends nothing.
 */
MARROWFINCH_API void PluginOnUnload(void);

/*
 * PluginSetCallback - replace the receiver of replies.
 *
 * Called by the host at any time. Stores the callback (null stops all
 * replies). Leaves the event count as it is and sends nothing: a callback
 * set this way never receives "ready".
 */
MARROWFINCH_API void PluginSetCallback(PluginCallback callback);

/* Pointer types for hosts that look the entry points up at run time. */
typedef const char* (*PluginGetRuntimeFn)(void);
typedef int32_t (*PluginOnLoadFn)(const char* config, int32_t config_length,
                                  PluginCallback callback);
typedef int32_t (*PluginOnEventFn)(const char* name, int32_t name_length, const char* payload,
                                   int32_t payload_length);
typedef void (*PluginOnUnloadFn)(void);
typedef void (*PluginSetCallbackFn)(PluginCallback callback);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MARROWFINCH_PLUGIN_API_H */

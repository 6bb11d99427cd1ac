// marrowfinch::host: what a C++ host needs to load and drive a marrowfinch
// plugin. C++17, the standard library and the platform's loader, nothing else.
//
//   auto opened = marrowfinch::host::Plugin::open("/path/to/libmarrowfinch.so");
//   if (!opened) { std::cerr << opened.message << '\n'; return 1; }
//   marrowfinch::host::Plugin& plugin = *opened.plugin;
//   plugin.load([](const marrowfinch::host::LentReply& reply) {
//       std::cout << reply.name() << ' ' << reply.payload() << '\n';
//   });
//   plugin.send("ping");
//   // ~Plugin calls PluginOnUnload and unloads the library.
//
// Header-only: every part compiles in the host's own translation units, with
// the host's compiler and standard library, so that no C++ type crosses from
// a binary the host did not build. It includes no <windows.h>. On Windows a
// program that uses it links shell32 (the CMake target marrowfinch::host
// does that; MSVC is told by a #pragma).
//
// The parts:
//   Plugin               the whole lifecycle as methods, with a handler of your own
//   CallbackSlot         a PluginCallback that calls any callable you give it
//   scan_plugin_folder   which files of a folder are plugins, none of them run
//                        (plugin_files.h; library_exports.h reads the names)
//   OpenError            why not, also as a std::error_code (open_error.h)
//
// Paths are UTF-8 on every system (or a std::filesystem::path); on Windows
// they are converted to UTF-16 and made absolute, and the library's own
// dependencies are looked up only beside it and in the system's folders,
// never in the current folder.
//
// The rules of the boundary, as plugin_api.h states them:
// - Every reply reaches the handler on the thread that made the call, before
//   that call returns. Texts lent to the handler are valid only until it
//   returns: copy what you want to keep (LentReply::keep()).
// - Any entry point may be called from any thread, and again from inside a
//   handler. A handler that may be reached from several threads at once must
//   be safe for that itself.
// - A handler must not throw: a reply runs inside the plugin's frames, which
//   cannot be unwound. An exception leaving a handler ends the process
//   (std::terminate), as one leaving a noexcept function does.
//
// What throws: only std::bad_alloc, where memory runs out, and
// std::length_error from Plugin::load() and Plugin::send() for a text longer
// than 2^31 - 1 bytes, which the boundary cannot carry; both throw before
// anything has changed or reached the plugin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "marrowfinch/host/detail/deprecated_calls.h"
#include "marrowfinch/host/file_kind.h"
#include "marrowfinch/host/open_error.h"
#include "marrowfinch/host/plugin_files.h"
#include "plugin_api.h"

namespace marrowfinch::host {

// ---------------------------------------------------------------------------
// Replies

// The bytes of one reply text as the plugin handed them: any pointer (null
// included) and any length. For checking plugins; hosts read name() and
// payload() instead.
struct RawText {
    const char* bytes = nullptr;
    std::size_t length = 0;
};

// A reply, as the plugin lends it for the duration of one handler call.
// It can be neither copied nor moved, so that it cannot outlive the call by
// accident; keep() copies it into an OwnedReply that may live on.
struct OwnedReply {
    std::string name;
    std::string payload;
};

class LentReply {
public:
    LentReply(RawText name, RawText payload) noexcept : name_(name), payload_(payload) {}
    LentReply(const LentReply&) = delete;
    LentReply& operator=(const LentReply&) = delete;
    LentReply(LentReply&&) = delete;
    LentReply& operator=(LentReply&&) = delete;
    ~LentReply() = default;

    // Views of the plugin's bytes, valid until the handler returns. A null
    // pointer reads as empty text.
    [[nodiscard]] std::string_view name() const noexcept { return view(name_); }
    [[nodiscard]] std::string_view payload() const noexcept { return view(payload_); }
    [[nodiscard]] OwnedReply keep() const { return {std::string(name()), std::string(payload())}; }

    [[nodiscard]] RawText raw_name() const noexcept { return name_; }
    [[nodiscard]] RawText raw_payload() const noexcept { return payload_; }

private:
    static std::string_view view(RawText text) noexcept {
        return text.bytes == nullptr ? std::string_view()
                                     : std::string_view(text.bytes, text.length);
    }
    RawText name_;
    RawText payload_;
};

// Any callable taking the lent reply: a lambda with captures (move-only ones
// too, holding a std::unique_ptr, say), a function pointer, a std::function.
// Empty when default-made or made from a null pointer or an empty
// std::function; an empty handler drops the replies it is given.
class ReplyHandler {
public:
    ReplyHandler() noexcept = default;
    ReplyHandler(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
    template <
        typename Callable,
        typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, ReplyHandler> &&
                                    std::is_invocable_v<std::decay_t<Callable>&, const LentReply&>>>
    ReplyHandler(Callable&& callable) {  // NOLINT(google-explicit-constructor)
        using Stored = std::decay_t<Callable>;
        if (is_null(callable)) return;
        callable_ = std::make_unique<Holder<Stored>>(std::forward<Callable>(callable));
    }
    ReplyHandler(ReplyHandler&&) noexcept = default;
    ReplyHandler& operator=(ReplyHandler&&) noexcept = default;
    ReplyHandler(const ReplyHandler&) = delete;
    ReplyHandler& operator=(const ReplyHandler&) = delete;
    ~ReplyHandler() = default;

    explicit operator bool() const noexcept { return callable_ != nullptr; }
    // Does nothing when empty.
    void operator()(const LentReply& reply) const {
        if (callable_) callable_->call(reply);
    }

private:
    struct Callable {
        Callable() = default;
        Callable(const Callable&) = delete;
        Callable& operator=(const Callable&) = delete;
        Callable(Callable&&) = delete;
        Callable& operator=(Callable&&) = delete;
        virtual ~Callable() = default;
        virtual void call(const LentReply& reply) = 0;
    };
    template <typename Stored>
    struct Holder final : Callable {
        explicit Holder(Stored given) : stored(std::move(given)) {}
        void call(const LentReply& reply) override { stored(reply); }
        Stored stored;
    };
    template <typename Signature>
    static bool is_null(const std::function<Signature>& callable) noexcept {
        return !callable;
    }
    template <typename Given>
    static bool is_null(const Given& callable) noexcept {
        if constexpr (std::is_pointer_v<Given> || std::is_member_pointer_v<Given>) {
            return callable == nullptr;
        } else {
            return false;
        }
    }
    std::unique_ptr<Callable> callable_;
};

// ---------------------------------------------------------------------------
// Callback slots
//
// The boundary's callback is a plain C function pointer with no context
// argument. A slot is one of a fixed number of such functions, each calling
// the handler currently set for it, so that a host can hand a plugin any
// callable without writing a global function of its own.
//
// How many there are is fixed when the host is compiled:
// MARROWFINCH_HOST_CALLBACK_SLOTS, 256 unless defined otherwise, and the
// same in every file of one program (or DLL) that includes this header.
// Each slot costs one small function and about a hundred bytes of static
// memory, whether taken or not.
#if !defined(MARROWFINCH_HOST_CALLBACK_SLOTS)
#define MARROWFINCH_HOST_CALLBACK_SLOTS 256
#endif
class CallbackSlot {
public:
    // How many slots a process has (a program or DLL on Windows). Each live
    // CallbackSlot holds one, and so does each Plugin until it is unloaded
    // (unload(), or its end) and no call through it is in progress.
    static constexpr std::size_t kCount = MARROWFINCH_HOST_CALLBACK_SLOTS;
    static_assert(kCount >= 1 && kCount <= 4096,
                  "MARROWFINCH_HOST_CALLBACK_SLOTS is a count from 1 to 4096");

    // Takes a free slot, with an empty handler (replies through it are
    // dropped until one is set). Empty (no slot) when all are taken.
    static std::optional<CallbackSlot> take(ReplyHandler handler = {});

    CallbackSlot(CallbackSlot&& other) noexcept;
    CallbackSlot& operator=(CallbackSlot&& other) noexcept;
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;
    // Frees the slot. No reply may arrive through it from then on: set the
    // plugin's callback to another one (or unload) first.
    ~CallbackSlot();

    // The function to give to PluginOnLoad or PluginSetCallback.
    [[nodiscard]] PluginCallback callback() const noexcept;

    // Replaces the handler. Safe from any thread and from inside a reply,
    // this slot's own included: a reply already running finishes with the
    // handler it started with, which is kept until release_replaced() or the
    // slot's end.
    void set_handler(ReplyHandler handler);

    // Frees the handlers replaced so far. Only when no reply can be running
    // through this slot (no call into the plugin in progress).
    void release_replaced() noexcept;

private:
    explicit CallbackSlot(std::size_t index) noexcept : index_(index) {}
    std::size_t index_;
};

// ---------------------------------------------------------------------------
// The library and its entry points

struct PluginEntryPoints {
    PluginGetRuntimeFn get_runtime = nullptr;
    PluginOnLoadFn on_load = nullptr;
    PluginOnEventFn on_event = nullptr;
    PluginOnUnloadFn on_unload = nullptr;
    PluginSetCallbackFn set_callback = nullptr;
};

struct OpenResult;

// Earlier releases' names, kept for one release: PluginLibrary::open's
// result, and PluginLibrary (below).
struct [[deprecated("use Plugin::open and OpenResult")]] OpenStatus {
    OpenError error = OpenError::none;
    explicit operator bool() const noexcept { return error == OpenError::none; }
};

// The library mapped by the system's loader and its five entry points
// found by name. The library's own; Plugin is what hosts use (its
// entry_points() gives the five for calls of a host's own).
namespace detail {

class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;
    ~PluginLibrary();

    // Checks the file (inspect_plugin_file), maps it and finds all five
    // entry points. On failure fills the error, the message and the
    // system's own code and text in `result`, and returns false.
    bool open(const std::string& utf8_path, OpenResult& result);
    // Unmaps the library, unless it is to stay mapped for the process.
    // False, with the loader's code and reason in `error` and `message`,
    // when the loader would not let go.
    bool close(std::error_code& error, std::string& message) noexcept;
    void close() noexcept;

    // From now on close() leaves the library mapped.
    void keep_mapped() noexcept { keep_mapped_ = true; }
    [[nodiscard]] bool kept_mapped() const noexcept { return keep_mapped_; }

    [[nodiscard]] bool is_open() const noexcept { return handle_ != nullptr; }
    [[nodiscard]] const void* handle() const noexcept { return handle_; }
    // Which file is mapped, whatever path named it.
    [[nodiscard]] FileIdentity identity() const noexcept { return identity_; }
    [[nodiscard]] const PluginEntryPoints& entry_points() const noexcept { return entry_points_; }

    MARROWFINCH_HOST_DEPRECATED_CALLS_BEGIN
    // The open of earlier releases, for hosts that still call it.
    [[deprecated("use Plugin::open, which returns an OpenResult")]] OpenStatus open(
        const std::string& utf8_path, std::string& message);
    MARROWFINCH_HOST_DEPRECATED_CALLS_END

private:
    void* handle_ = nullptr;
    PluginEntryPoints entry_points_;
    bool keep_mapped_ = false;
    FileIdentity identity_;
};

}  // namespace detail

using PluginLibrary [[deprecated("use Plugin::open and Plugin::entry_points()")]] =
    detail::PluginLibrary;

// How to open a plugin.
struct OpenOptions {
    // Never unmap the library: unload() and the Plugin's end still call
    // PluginOnUnload and give back the callback slot, but the library stays
    // mapped until the process ends, so that code of the plugin's that is
    // still running (a thread it started and did not stop) cannot crash the
    // host. Opening the same file again later gets the same mapping (a file
    // written in place since is refused instead), with the plugin's statics
    // as they were left: a plugin of this ABI forgets its callback and count
    // at PluginOnUnload, but anything else it keeps (a thread, memory, a
    // global of its own) is still there.
    bool keep_mapped = false;
};

// What became of the library after unload().
enum class UnmapState {
    mapped,       // open, or unloaded while a call is in progress: unmapped when it returns
    unmapped,     // the system's loader let go of it
    kept_mapped,  // unloaded and, as OpenOptions::keep_mapped asked, left mapped
    failed,       // the loader refused to let go (dlclose or FreeLibrary failed)
};

// The enumerator's name: "mapped", "unmapped", "kept_mapped", "failed".
inline std::string to_string(UnmapState state) {
    switch (state) {
        case UnmapState::mapped:
            return "mapped";
        case UnmapState::unmapped:
            return "unmapped";
        case UnmapState::kept_mapped:
            return "kept_mapped";
        case UnmapState::failed:
            return "failed";
    }
    return "UnmapState " + std::to_string(static_cast<int>(state));
}

struct UnloadStatus {
    UnmapState state = UnmapState::mapped;
    std::error_code native_error;  // failed: GetLastError() on Windows; none from dlclose
    std::string message;           // failed: "cannot unload PATH: " and the loader's reason
    // False only when the loader refused.
    explicit operator bool() const noexcept { return state != UnmapState::failed; }
};

// ---------------------------------------------------------------------------
// A plugin, its whole lifecycle

// One plugin library, opened for one host. The library stays mapped while
// the object lives; destroying it ends the plugin's session (PluginOnUnload)
// if one is open and unmaps the library; destroyed inside one of its own
// replies, it does so once that call has returned. Never destroy it while
// another thread is calling it.
//
// Every method may be called from any thread, and from inside a reply.
class Plugin {
public:
    // Maps the library (UTF-8 path), finds the entry points and asks for the
    // runtime identifier. Makes no other call: the plugin is not yet loaded.
    // Takes one CallbackSlot. Throws nothing but std::bad_alloc.
    // Before it maps anything, reads the file as inspect_plugin_file() does
    // and refuses what that refuses, so that no code of a file that is no
    // plugin runs; the file is opened once, and the loader maps the file
    // that was read, whatever the path names by then (docs/hosts.md says
    // how on each system). A plugin is known by its file, not its path.
    static OpenResult open(const std::string& utf8_path, OpenOptions options = {});
    static OpenResult open(const char* utf8_path, OpenOptions options = {});
    // UTF-16 on Windows, the path's bytes elsewhere.
    static OpenResult open(const std::filesystem::path& path, OpenOptions options = {});

    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&& other) noexcept;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin();

    // What PluginGetRuntime returned ("vesk" for a marrowfinch plugin).
    [[nodiscard]] std::string runtime() const;

    // The path given to open(), in UTF-8.
    [[nodiscard]] const std::string& path() const noexcept;

    // PluginOnLoad: starts (or restarts) the session with `handler` as the
    // receiver of every reply, beginning with "ready", and the event count
    // at 0. `config` is handed over as is. False (and no call) once the
    // plugin is unloaded. A config over 2^31 - 1 bytes throws
    // std::length_error, with the old handler and session left as they were.
    bool load(ReplyHandler handler, std::string_view config = {});

    // PluginOnEvent: one event; its reply, if any, reaches the handler before
    // this returns. False (and no call) once the plugin is unloaded. Before
    // the first load() the plugin has no callback: it counts the event and
    // its reply goes nowhere, and send() returns true. A text over
    // 2^31 - 1 bytes throws std::length_error before any call.
    bool send(std::string_view name, std::string_view payload = {});

    // Replaces the handler; the plugin is not told (no "ready", the count
    // stays). From inside a reply, that reply finishes with the old handler
    // and the next one goes to the new. Does nothing once unloaded.
    void set_handler(ReplyHandler handler);

    // PluginOnUnload. From then on the library may be opened again, from
    // inside a reply too. The library is unmapped and the callback slot
    // given back at once, or, from inside a reply or while another thread is
    // in a call, as soon as the last call in progress returns. load(),
    // send() and set_handler() do nothing afterwards.
    //
    // Returns unload_status() as it is on return: `unmapped`, `kept_mapped`
    // or `failed` when the library was let go of at once, `mapped` when
    // that waits for a call in progress.
    UnloadStatus unload();

    // What became of the library: `mapped` until it is let go of, then
    // what the loader said. An unload that fails leaves the library mapped
    // (its code stays valid); the Plugin is unloaded all the same. For an
    // unload by the Plugin's end, call unload() first to see it.
    [[nodiscard]] UnloadStatus unload_status() const;

    // True from open() until unload().
    [[nodiscard]] bool is_open() const noexcept;

    // The five entry points, for calls the methods above do not make (a
    // callback of your own through PluginSetCallback, say). Valid until
    // unload(). Calls made through them are not counted: set_handler() and
    // unload() do not wait for them.
    [[nodiscard]] const PluginEntryPoints& entry_points() const noexcept;

    // The library's own; public only so that its implementation can name it.
    struct State;

private:
    explicit Plugin(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

// What Plugin::open gives: the plugin, or why not.
//   if (!opened) log(opened.message, opened.code(), opened.native_error);
struct OpenResult {
    std::optional<Plugin> plugin;  // empty unless it opened
    OpenError error = OpenError::none;
    std::string message;  // why it did not open, naming the file
    std::string warning;  // opened, but: a runtime identifier other than "vesk"
    // The system's own code (errno in std::generic_category, GetLastError()
    // in std::system_category) and its text, where the system gave them:
    // for not_loadable on Windows, for unreadable everywhere. dlopen gives
    // no code, only its text, which is in native_message.
    std::error_code native_error;
    std::string native_message;
    std::vector<std::string> missing_entry_points;  // for missing_entry_point
    // Why it did not open, without the path: the message's own words ("lacks
    // the entry point(s) PluginSetCallback", "all 256 callback slots are
    // taken"), for a host's own sentence. Empty when it opened.
    std::string reason;

    explicit operator bool() const noexcept { return plugin.has_value(); }
    // `error` as a std::error_code (see open_error.h).
    [[nodiscard]] std::error_code code() const noexcept { return make_error_code(error); }
};

}  // namespace marrowfinch::host

// Header-only: the definitions, in the host's own translation units.
#include "marrowfinch/host/detail/callback_slot.h"
#include "marrowfinch/host/detail/plugin.h"
#include "marrowfinch/host/detail/plugin_library.h"

// Plugin: the lifecycle as methods. Calls through a Plugin are counted, so
// that what must wait until no call is in progress (freeing replaced
// handlers, unmapping the library after an unload from inside a reply)
// happens when the last one returns.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace marrowfinch::host::detail {

// Library files open in a Plugin, by identity: the state of a plugin is per
// library, so two Plugins on one library would take each other's callback.
// By the file, not its path: a hard link is the same library, and a path
// that names a new file since (an update by rename) is another.
struct OpenLibraries {
    std::mutex mutex;
    std::vector<FileIdentity> files;
};

inline OpenLibraries& open_libraries() {
    static OpenLibraries all;
    return all;
}

inline bool claim_library(const FileIdentity& file) {
    OpenLibraries& open = open_libraries();
    const std::lock_guard<std::mutex> lock(open.mutex);
    if (std::find(open.files.begin(), open.files.end(), file) != open.files.end()) return false;
    open.files.push_back(file);
    return true;
}

inline void let_go_of_library(const FileIdentity& file) {
    OpenLibraries& open = open_libraries();
    const std::lock_guard<std::mutex> lock(open.mutex);
    open.files.erase(std::remove(open.files.begin(), open.files.end(), file), open.files.end());
}

// Parenthesised: a host's <windows.h> may define max as a macro.
inline std::int32_t text_length(std::string_view text) {
    if (text.size() > static_cast<std::size_t>((std::numeric_limits<std::int32_t>::max)())) {
        throw std::length_error("a text for the plugin is longer than 2^31 - 1 bytes");
    }
    return static_cast<std::int32_t>(text.size());
}

}  // namespace marrowfinch::host::detail

namespace marrowfinch::host {

struct Plugin::State {
    State(detail::PluginLibrary opened, CallbackSlot taken, std::string given_path) noexcept
        : library(std::move(opened)), slot(std::move(taken)), path(std::move(given_path)) {}

    detail::PluginLibrary library;
    std::optional<CallbackSlot> slot;  // given back once unloaded and no call is in progress
    std::string path;
    std::string runtime;
    std::atomic<int> calls{0};
    std::atomic<bool> open{true};
    std::mutex settling;  // taken only outside calls into the plugin
    bool unmap_pending = false;
    bool orphaned = false;  // the Plugin went while a call was in progress
    UnloadStatus unloaded;  // under `settling`

    // Runs when a call may have been the last in progress. True when the
    // state itself is to be deleted.
    bool settle() {
        const std::lock_guard<std::mutex> lock(settling);
        if (calls.load() != 0) return false;
        if (slot) slot->release_replaced();
        if (unmap_pending) {
            unmap_pending = false;
            // The plugin forgot its callback at PluginOnUnload, so no reply
            // can come through the slot any more.
            slot.reset();
            const bool kept = library.kept_mapped();
            if (library.close(unloaded.native_error, unloaded.message)) {
                unloaded.state = kept ? UnmapState::kept_mapped : UnmapState::unmapped;
            } else {
                // Still mapped: its code stays valid, and nothing calls it.
                unloaded.state = UnmapState::failed;
                unloaded.message = "cannot unload " + path + ": " + unloaded.message;
            }
        }
        return orphaned;
    }
};

namespace detail {

// One call through a Plugin, counted while it runs; not admitted once the
// plugin is unloaded.
class Call {
public:
    explicit Call(Plugin::State& state) : state_(state) {
        state_.calls.fetch_add(1);
        admitted_ = state_.open.load();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Call(Call&&) = delete;
    Call& operator=(Call&&) = delete;
    ~Call() {
        if (state_.calls.fetch_sub(1) == 1 && state_.settle()) delete &state_;
    }
    [[nodiscard]] bool admitted() const { return admitted_; }

private:
    Plugin::State& state_;
    bool admitted_ = false;
};

}  // namespace detail

inline OpenResult Plugin::open(const char* utf8_path, OpenOptions options) {
    return open(std::string(utf8_path != nullptr ? utf8_path : ""), options);
}

inline OpenResult Plugin::open(const std::filesystem::path& path, OpenOptions options) {
    return open(detail::utf8_of_path(path), options);
}

inline OpenResult Plugin::open(const std::string& utf8_path, OpenOptions options) {
    OpenResult result;
    detail::PluginLibrary library;
    if (!library.open(utf8_path, result)) return result;
    // Before anything below can let go of it again.
    if (options.keep_mapped) library.keep_mapped();
    if (!detail::claim_library(library.identity())) {
        result.error = OpenError::already_open;
        result.reason =
            "open in another Plugin already (a library has one state, so one Plugin each; copy "
            "the file under another name for a second)";
        result.message = utf8_path + " is " + result.reason;
        return result;
    }
    std::optional<CallbackSlot> slot = CallbackSlot::take();
    if (!slot) {
        detail::let_go_of_library(library.identity());
        result.error = OpenError::no_free_slot;
        result.reason = "all " + std::to_string(CallbackSlot::kCount) + " callback slots are taken";
        result.message = "cannot open " + utf8_path + ": " + result.reason;
        return result;
    }
    auto state = std::make_unique<State>(std::move(library), std::move(*slot), utf8_path);
    const char* runtime = state->library.entry_points().get_runtime();
    if (runtime == nullptr) {
        result.warning = utf8_path + R"( returns no runtime identifier (expected "vesk"))";
    } else {
        // Bounded, in case the text is not terminated where it should be.
        state->runtime.assign(runtime, strnlen(runtime, 256));
        if (state->runtime != MARROWFINCH_RUNTIME) {
            result.warning =
                utf8_path + R"( reports the runtime ")" + state->runtime + R"(", not "vesk")";
        }
    }
    result.plugin.emplace(Plugin(std::move(state)));
    return result;
}

inline Plugin::Plugin(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
inline Plugin::Plugin(Plugin&& other) noexcept = default;

inline Plugin& Plugin::operator=(Plugin&& other) noexcept {
    if (this != &other) {
        Plugin old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

inline Plugin::~Plugin() {
    if (!state_) return;
    unload();
    State* state = state_.release();
    bool last = false;
    {
        const std::lock_guard<std::mutex> lock(state->settling);
        // Gone from inside a reply: the last call to return deletes the state.
        state->orphaned = state->calls.load() != 0;
        last = !state->orphaned;
    }
    if (last) delete state;
}

inline std::string Plugin::runtime() const { return state_ ? state_->runtime : std::string(); }

inline const std::string& Plugin::path() const noexcept {
    static const std::string none;
    return state_ ? state_->path : none;
}

inline bool Plugin::load(ReplyHandler handler, std::string_view config) {
    if (!state_) return false;
    // Before anything changes: a config the boundary cannot carry leaves the
    // handler, the session and the count as they were.
    const std::int32_t config_length = detail::text_length(config);
    const detail::Call call(*state_);
    if (!call.admitted()) return false;
    state_->slot->set_handler(std::move(handler));
    state_->library.entry_points().on_load(config.data(), config_length, state_->slot->callback());
    return true;
}

inline bool Plugin::send(std::string_view name, std::string_view payload) {
    if (!state_) return false;
    const std::int32_t name_length = detail::text_length(name);
    const std::int32_t payload_length = detail::text_length(payload);
    const detail::Call call(*state_);
    if (!call.admitted()) return false;
    state_->library.entry_points().on_event(name.data(), name_length, payload.data(),
                                            payload_length);
    return true;
}

inline void Plugin::set_handler(ReplyHandler handler) {
    if (!state_) return;
    // Counted like a call, so that the old handler is freed here when no
    // reply is running, and otherwise when the last call returns.
    const detail::Call call(*state_);
    if (!call.admitted()) return;
    state_->slot->set_handler(std::move(handler));
}

inline UnloadStatus Plugin::unload() {
    if (!state_) return {};
    State& state = *state_;
    {
        const detail::Call call(state);
        if (call.admitted() && state.open.exchange(false)) {
            state.library.entry_points().on_unload();
            // The plugin's state is free for another Plugin at once, from
            // inside a reply too: the library stays mapped by this one until
            // the call returns.
            detail::let_go_of_library(state.library.identity());
            const std::lock_guard<std::mutex> lock(state.settling);
            state.unmap_pending = true;
        }
    }  // the last call to return unmaps the library
    return unload_status();
}

inline UnloadStatus Plugin::unload_status() const {
    if (!state_) return {};
    const std::lock_guard<std::mutex> lock(state_->settling);
    return state_->unloaded;
}

inline bool Plugin::is_open() const noexcept { return state_ && state_->open.load(); }

inline const PluginEntryPoints& Plugin::entry_points() const noexcept {
    static const PluginEntryPoints none;
    return state_ ? state_->library.entry_points() : none;
}

}  // namespace marrowfinch::host

// Plugin: the lifecycle as methods. Calls through a Plugin are counted, so
// that what must wait until no call is in progress (freeing replaced
// handlers, unmapping the library after an unload from inside a reply)
// happens when the last one returns.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "marrowfinch/host.h"

namespace marrowfinch::host {
namespace {

// Libraries open in a Plugin: the state of a plugin is per library, so two
// Plugins on one library would take each other's callback.
std::mutex open_libraries_mutex;
std::vector<const void*> open_libraries;

bool claim_library(const void* handle) {
    const std::lock_guard<std::mutex> lock(open_libraries_mutex);
    if (std::find(open_libraries.begin(), open_libraries.end(), handle) != open_libraries.end()) {
        return false;
    }
    open_libraries.push_back(handle);
    return true;
}

void let_go_of_library(const void* handle) {
    const std::lock_guard<std::mutex> lock(open_libraries_mutex);
    open_libraries.erase(std::remove(open_libraries.begin(), open_libraries.end(), handle),
                         open_libraries.end());
}

std::int32_t text_length(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("a text for the plugin is longer than 2^31 - 1 bytes");
    }
    return static_cast<std::int32_t>(text.size());
}

}  // namespace

struct Plugin::State {
    State(PluginLibrary opened, CallbackSlot taken) noexcept
        : library(std::move(opened)), slot(std::move(taken)) {}

    PluginLibrary library;
    CallbackSlot slot;
    std::string runtime;
    std::atomic<int> calls{0};
    std::atomic<bool> open{true};
    std::mutex settling;  // taken only outside calls into the plugin
    bool unmap_pending = false;
    bool orphaned = false;  // the Plugin went while a call was in progress

    // Runs when a call may have been the last in progress. True when the
    // state itself is to be deleted.
    bool settle() {
        const std::lock_guard<std::mutex> lock(settling);
        if (calls.load() != 0) return false;
        slot.release_replaced();
        if (unmap_pending) {
            unmap_pending = false;
            let_go_of_library(library.handle());
            library.close();
        }
        return orphaned;
    }
};

namespace {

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

}  // namespace

OpenResult Plugin::open(const std::string& utf8_path) {
    OpenResult result;
    PluginLibrary library;
    const OpenStatus status = library.open(utf8_path, result.message);
    if (!status) {
        result.error = status.error;
        return result;
    }
    if (!claim_library(library.handle())) {
        result.error = OpenError::already_open;
        result.message = utf8_path +
                         " is open in another Plugin already (a library has one state, so one "
                         "Plugin each; copy the file under another name for a second)";
        return result;
    }
    std::optional<CallbackSlot> slot = CallbackSlot::take();
    if (!slot) {
        let_go_of_library(library.handle());
        result.error = OpenError::no_free_slot;
        result.message = "cannot open " + utf8_path + ": all " +
                         std::to_string(CallbackSlot::kCount) + " callback slots are taken";
        return result;
    }
    auto state = std::make_unique<State>(std::move(library), std::move(*slot));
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

Plugin::Plugin(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Plugin::Plugin(Plugin&& other) noexcept = default;

Plugin& Plugin::operator=(Plugin&& other) noexcept {
    if (this != &other) {
        Plugin old(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Plugin::~Plugin() {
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

std::string Plugin::runtime() const { return state_ ? state_->runtime : std::string(); }

bool Plugin::load(ReplyHandler handler, std::string_view config) {
    if (!state_) return false;
    const Call call(*state_);
    if (!call.admitted()) return false;
    state_->slot.set_handler(std::move(handler));
    state_->library.entry_points().on_load(config.data(), text_length(config),
                                           state_->slot.callback());
    return true;
}

bool Plugin::send(std::string_view name, std::string_view payload) {
    if (!state_) return false;
    const Call call(*state_);
    if (!call.admitted()) return false;
    state_->library.entry_points().on_event(name.data(), text_length(name), payload.data(),
                                            text_length(payload));
    return true;
}

void Plugin::set_handler(ReplyHandler handler) {
    if (!state_) return;
    // Counted like a call, so that the old handler is freed here when no
    // reply is running, and otherwise when the last call returns.
    const Call call(*state_);
    state_->slot.set_handler(std::move(handler));
}

void Plugin::unload() {
    if (!state_) return;
    State& state = *state_;
    const Call call(state);
    if (!call.admitted() || !state.open.exchange(false)) return;
    state.library.entry_points().on_unload();
    const std::lock_guard<std::mutex> lock(state.settling);
    state.unmap_pending = true;
}

bool Plugin::is_open() const noexcept { return state_ && state_->open.load(); }

const PluginEntryPoints& Plugin::entry_points() const noexcept {
    static const PluginEntryPoints none;
    return state_ ? state_->library.entry_points() : none;
}

}  // namespace marrowfinch::host

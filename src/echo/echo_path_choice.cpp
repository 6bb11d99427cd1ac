// Which echo writer this process uses: the first path of echo_paths() that
// the processor has, asked once, on the first echo.
#include <atomic>
#include <cstddef>

#include "echo/echo_paths.h"
#include "echo_text.h"
#include "inlining.h"

namespace marrowfinch {

namespace {

using echo_path_list::kEchoPaths;

// The last path takes whatever no other one does, so it must run everywhere.
static_assert(kEchoPaths.back().available == &echo_path_list::always_available);

// Decided on the first echo rather than at load, which would take start-up
// code, and kept: asking the processor costs far more than an echo (it traps
// to the hypervisor in a virtual machine). Threads that race here all store
// the same answer. Kept as the path's place in the list, with a direct call
// per path below, not as a pointer, so that the stack check can follow every
// call: 0 until decided, then the place plus one. A plain byte, which every
// compiler loads and stores as one instruction (a struct of two bytes took
// calls into libatomic under Clang).
constinit std::atomic<unsigned char> echo_path{0};
static_assert(std::atomic<unsigned char>::is_always_lock_free);
static_assert(kEchoPaths.size() < 0xFF);

std::size_t best_echo_path() noexcept {
    for (std::size_t place = 0; place + 1 < kEchoPaths.size(); ++place) {
        if (kEchoPaths[place].available()) return place;
    }
    return kEchoPaths.size() - 1;
}

std::size_t chosen_place() noexcept {
    auto chosen = echo_path.load(std::memory_order_relaxed);
    if (chosen == 0) {
        chosen = static_cast<unsigned char>(best_echo_path() + 1);
        echo_path.store(chosen, std::memory_order_relaxed);
    }
    return chosen - 1u;
}

// A writer as a template argument, so that even an unoptimised build calls
// it directly.
template <EchoWriter kWrite>
MARROWFINCH_ALWAYS_INLINE std::size_t call_writer(const unsigned char* payload, std::size_t length,
                                                  char* out) noexcept {
    return kWrite(payload, length, out);
}

// One direct call per path of the list, tried in its order; the last path
// takes what no other one does.
template <std::size_t kPlace = 0>
MARROWFINCH_ALWAYS_INLINE std::size_t write_on_path(std::size_t chosen,
                                                    const unsigned char* payload,
                                                    std::size_t length, char* out) noexcept {
    constexpr EchoWriter kWrite = kEchoPaths[kPlace].write;
    if constexpr (kPlace + 1 < kEchoPaths.size()) {
        if (chosen != kPlace) return write_on_path<kPlace + 1>(chosen, payload, length, out);
    }
    return call_writer<kWrite>(payload, length, out);
}

}  // namespace

const EchoPath& chosen_echo_path() noexcept { return kEchoPaths[chosen_place()]; }

std::size_t write_echo_text(const unsigned char* payload, std::size_t length, char* out) noexcept {
    return write_on_path(chosen_place(), payload, length, out);
}

}  // namespace marrowfinch

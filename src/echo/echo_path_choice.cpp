// Which echo writer this process uses: the best path the processor has,
// asked once, on the first echo.
#include "cpu_features.h"
#include "echo_text.h"

#include <atomic>
#include <cstdint>

namespace marrowfinch {

namespace {

enum class EchoPath : unsigned char { undecided, scalar, word, sse2, avx2, avx512 };

EchoPath best_echo_path() noexcept {
#if defined(MARROWFINCH_HAVE_WIDE_VECTORS) && defined(MARROWFINCH_HAVE_SSE2)
    if (cpu_has_avx512()) return EchoPath::avx512;
    if (cpu_has_avx2()) return EchoPath::avx2;
#endif
#if defined(MARROWFINCH_HAVE_SSE2)
    return EchoPath::sse2;
#else
    // Eight bytes per step pay off only where they fit one register.
    return sizeof(std::uintptr_t) >= sizeof(std::uint64_t) ? EchoPath::word : EchoPath::scalar;
#endif
}

// Decided on the first echo rather than at load, which would take start-up
// code, and kept: asking the processor costs far more than an echo (it traps
// to the hypervisor in a virtual machine). Threads that race here all store
// the same answer. A direct call per path, not a pointer, so that the stack
// check can follow every call.
constinit std::atomic<EchoPath> echo_path{EchoPath::undecided};
static_assert(std::atomic<EchoPath>::is_always_lock_free);

}  // namespace

std::size_t write_echo_text(const unsigned char* payload, std::size_t length, char* out) noexcept {
    EchoPath path = echo_path.load(std::memory_order_relaxed);
    if (path == EchoPath::undecided) {
        path = best_echo_path();
        echo_path.store(path, std::memory_order_relaxed);
    }
    switch (path) {
#if defined(MARROWFINCH_HAVE_WIDE_VECTORS) && defined(MARROWFINCH_HAVE_SSE2)
        case EchoPath::avx512:
            return write_echo_text_avx512(payload, length, out);
        case EchoPath::avx2:
            return write_echo_text_avx2(payload, length, out);
#endif
#if defined(MARROWFINCH_HAVE_SSE2)
        case EchoPath::sse2:
            return write_echo_text_sse2(payload, length, out);
#endif
        case EchoPath::word:
            return write_echo_text_word(payload, length, out);
        default:
            return write_echo_text_scalar(payload, length, out);
    }
}

}  // namespace marrowfinch

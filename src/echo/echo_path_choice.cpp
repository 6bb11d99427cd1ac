// Which echo writer this process uses: the first path of echo_paths() that
// the processor has, asked once, on the first echo.
#include <atomic>

#include "echo/echo_paths.h"
#include "echo_text.h"

namespace marrowfinch {

namespace {

// Decided on the first echo rather than at load, which would take start-up
// code, and kept: asking the processor costs far more than an echo (it traps
// to the hypervisor in a virtual machine). Threads that race here all store
// the same answer. Kept as the path's id, with a direct call per path below,
// not as a pointer, so that the stack check can follow every call: 0 until
// decided, then the path's id plus one. A plain byte, which every
// compiler loads and stores as one instruction (a struct of two bytes took
// calls into libatomic under Clang).
constinit std::atomic<unsigned char> echo_path{0};
static_assert(std::atomic<unsigned char>::is_always_lock_free);

// One direct call below for each path the list has: a file that saw other
// paths than the list does (a header left out) stops here.
constexpr std::size_t kDirectCalls = 2  // word, scalar
#if defined(MARROWFINCH_HAVE_WIDE_VECTORS) && defined(MARROWFINCH_HAVE_SSE2)
                                     + 3  // AVX-512, AVX2, SSSE3
#endif
#if defined(MARROWFINCH_HAVE_SSE2)
                                     + 1
#endif
#if defined(MARROWFINCH_HAVE_NEON)
                                     + 1
#endif
    ;
static_assert(kDirectCalls == echo_path_list::kEchoPaths.size());

EchoPathId best_echo_path() noexcept {
    for (const EchoPath& path : echo_paths()) {
        if (path.available()) return path.id;
    }
    return EchoPathId::scalar;
}

}  // namespace

EchoPathId chosen_echo_path() noexcept {
    auto chosen = echo_path.load(std::memory_order_relaxed);
    if (chosen == 0) {
        chosen = static_cast<unsigned char>(static_cast<unsigned char>(best_echo_path()) + 1);
        echo_path.store(chosen, std::memory_order_relaxed);
    }
    return static_cast<EchoPathId>(chosen - 1);
}

std::size_t write_echo_text(const unsigned char* payload, std::size_t length, char* out) noexcept {
    switch (chosen_echo_path()) {
#if defined(MARROWFINCH_HAVE_WIDE_VECTORS) && defined(MARROWFINCH_HAVE_SSE2)
        case EchoPathId::avx512:
            return write_echo_text_avx512(payload, length, out);
        case EchoPathId::avx2:
            return write_echo_text_avx2(payload, length, out);
        case EchoPathId::ssse3:
            return write_echo_text_ssse3(payload, length, out);
#endif
#if defined(MARROWFINCH_HAVE_SSE2)
        case EchoPathId::sse2:
            return write_echo_text_sse2(payload, length, out);
#endif
#if defined(MARROWFINCH_HAVE_NEON)
        case EchoPathId::neon:
            return write_echo_text_neon(payload, length, out);
#endif
        case EchoPathId::word:
            return write_echo_text_word(payload, length, out);
        default:
            return write_echo_text_scalar(payload, length, out);
    }
}

}  // namespace marrowfinch

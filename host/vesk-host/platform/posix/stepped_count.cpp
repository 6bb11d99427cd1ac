// Linux: the stepped calls run on the main thread of a forked copy of the
// case's process, which asks to be traced; this process single-steps it with
// ptrace. A second thread of the copy, never traced, makes one call each time
// the stepped thread stops in the plugin's code, and this process waits for
// that call to return before the next step. Code outside the plugin (the
// callback, the C library) is stepped without calls beside it.
#include "harness/stepped_count.h"
#include "console/console_output.h"
#include "platform/posix/child_process.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define VESK_HOST_CAN_STEP 1
#include <elf.h>
#include <link.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>
#endif

namespace marrowfinch::vesk {

#if !defined(VESK_HOST_CAN_STEP)

SteppedCount step_calls_against_others(const host::PluginEntryPoints& /*api*/,
                                       double /*time_limit*/) {
    SteppedCount result;
    result.why_not = "single-stepping is built for Linux on x86-64 and aarch64 only";
    return result;
}

#else

namespace {

constexpr const char* kUnknownName = kSteppedUnknownName;
constexpr std::int32_t kUnknownLength = sizeof kSteppedUnknownName - 1;

// What the copy and this process share: one page, mapped before the fork.
struct SharedState {
    std::atomic<int> trace_error{0};      // errno of PTRACE_TRACEME in the copy
    std::atomic<int> in_stepped_call{0};  // the traced thread is inside a stepped call
    std::atomic<int> stepped_done{0};     // it has made all of them
    std::atomic<std::uint64_t> calls_made{0};
    std::atomic<int> stats_replies{0};
    std::atomic<std::size_t> stats_length{0};
    char stats_payload[512] = {};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

SharedState* shared_state = nullptr;
thread_local bool collecting_stats = false;

void receive_in_copy(const char* /*name*/, std::size_t /*name_length*/, const char* payload,
                     std::size_t payload_length) {
    if (!collecting_stats || shared_state == nullptr) return;
    if (shared_state->stats_replies.fetch_add(1) != 0) return;
    const std::size_t kept = std::min(payload_length, sizeof shared_state->stats_payload);
    if (payload != nullptr) std::memcpy(shared_state->stats_payload, payload, kept);
    shared_state->stats_length.store(kept);
}

struct AddressRange {
    std::uintptr_t begin;
    std::uintptr_t end;
};

// The executable segments of the object that holds `address`.
std::vector<AddressRange> code_of_object_at(std::uintptr_t address) {
    struct Search {
        std::uintptr_t address;
        std::vector<AddressRange> code;
    } search{address, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t /*size*/, void* data) {
            auto& found = *static_cast<Search*>(data);
            std::vector<AddressRange> code;
            bool holds = false;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD) continue;
                const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
                const AddressRange range{begin, begin + header.p_memsz};
                if (found.address >= range.begin && found.address < range.end) holds = true;
                if ((header.p_flags & PF_X) != 0) code.push_back(range);
            }
            if (!holds) return 0;
            found.code = std::move(code);
            return 1;
        },
        &search);
    return search.code;
}

bool inside(const std::vector<AddressRange>& ranges, std::uintptr_t address) {
    return std::any_of(ranges.begin(), ranges.end(), [address](const AddressRange& range) {
        return address >= range.begin && address < range.end;
    });
}

bool program_counter(pid_t pid, std::uintptr_t& address) {
    user_regs_struct registers{};
    iovec vector{&registers, sizeof registers};
    if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &vector) != 0) return false;
#if defined(__x86_64__)
    address = registers.rip;
#else
    address = registers.pc;
#endif
    return true;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    bool open() {
        int ends[2];
        if (pipe(ends) != 0) return false;
        read_end = ends[0];
        write_end = ends[1];
        return true;
    }
};

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The copy's side; never returns.
[[noreturn]] void be_the_copy(const host::PluginEntryPoints& api, Pipe requests, Pipe answers) {
    close_fd(requests.write_end);
    close_fd(answers.read_end);
    SharedState& state = *shared_state;
    api.on_load("", 0, receive_in_copy);
    const auto count_call = [&state] { state.calls_made.fetch_add(1); };
    std::thread other([&] {
        char which = 0;
        while (read(requests.read_end, &which, 1) == 1) {
            if (which == 'p') {
                api.on_event("ping", 4, "", 0);
            } else {
                api.on_event(kUnknownName, kUnknownLength, "x", 1);
            }
            count_call();
            if (write(answers.write_end, &which, 1) != 1) break;
        }
    });
    // Each path taken once before it is stepped, so that lazy binding and
    // the first use of thread-local storage are not in the stepped path.
    api.on_event("ping", 4, "", 0);
    api.on_event(kUnknownName, kUnknownLength, "", 0);
    state.calls_made.fetch_add(2);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        state.trace_error.store(errno != 0 ? errno : EPERM);
        _exit(3);
    }
    (void)raise(SIGSTOP);
    state.in_stepped_call.store(1);
    api.on_event("ping", 4, "", 0);
    state.in_stepped_call.store(0);
    count_call();
    state.in_stepped_call.store(1);
    api.on_event(kUnknownName, kUnknownLength, "", 0);
    state.in_stepped_call.store(0);
    count_call();
    state.stepped_done.store(1);
    // The tracer closes the requests once it has let go of this thread.
    other.join();
    collecting_stats = true;
    api.on_event("stats", 5, "", 0);
    collecting_stats = false;
    count_call();
    _exit(0);
}

class Tracer {
public:
    Tracer(pid_t pid, std::vector<AddressRange> plugin_code, int requests, int answers,
           double time_limit)
        : pid_(pid),
          plugin_code_(std::move(plugin_code)),
          requests_(requests),
          answers_(answers),
          deadline_(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(time_limit))) {}

    // Steps the copy's traced thread until it has made its stepped calls;
    // false, with `result.problem` set, when the copy went wrong.
    bool step(SteppedCount& result) {
        int signal_to_pass = 0;
        for (;;) {
            if (ptrace(PTRACE_SINGLESTEP, pid_, nullptr, signal_to_pass) != 0) {
                result.problem = std::string("a single step failed: ") + last_system_error();
                return false;
            }
            signal_to_pass = 0;
            int status = 0;
            if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
                result.problem = "the plugin's process " + describe_child_end(status) +
                                 " while a call was stepped";
                return false;
            }
            if (WSTOPSIG(status) != SIGTRAP) {
                signal_to_pass = WSTOPSIG(status);
                continue;
            }
            ++result.steps;
            if (shared_state->stepped_done.load() != 0) return true;
            if (result.steps >= kMaxSingleSteps || std::chrono::steady_clock::now() >= deadline_) {
                result.problem = "the stepped calls did not return within " +
                                 std::to_string(result.steps) + " single steps";
                return false;
            }
            std::uintptr_t address = 0;
            if (shared_state->in_stepped_call.load() == 0 || !program_counter(pid_, address) ||
                !inside(plugin_code_, address)) {
                continue;
            }
            ++result.plugin_stops;
            if (!other_call_returned(0)) continue;
            // Alternate the other call's kind: a reply's path and a silent one.
            const char which = result.other_calls % 2 == 0 ? 'u' : 'p';
            if (write(requests_, &which, 1) != 1) {
                result.problem = "the checker could not ask for a call beside the stepped one";
                return false;
            }
            ++result.other_calls;
            call_pending_ = true;
            (void)other_call_returned(kCallBesideMilliseconds);
        }
    }

    // Waits for the call beside the stepped one, if one is under way.
    bool other_call_returned(int milliseconds) {
        if (!call_pending_) return true;
        pollfd ready{answers_, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) == 1) {
            char which = 0;
            if (read(answers_, &which, 1) == 1) call_pending_ = false;
        }
        return !call_pending_;
    }

private:
    pid_t pid_;
    std::vector<AddressRange> plugin_code_;
    int requests_;
    int answers_;
    bool call_pending_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

SteppedCount step_calls_against_others(const host::PluginEntryPoints& api, double time_limit) {
    SteppedCount result;
    const std::vector<AddressRange> plugin_code =
        code_of_object_at(reinterpret_cast<std::uintptr_t>(api.on_event));
    if (plugin_code.empty()) {
        result.why_not = "the plugin's code was not found among the loaded objects";
        return result;
    }
    void* page = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        result.why_not = std::string("no shared page: ") + last_system_error();
        return result;
    }
    shared_state = new (page) SharedState();
    Pipe requests;
    Pipe answers;
    if (!requests.open() || !answers.open()) {
        result.why_not = std::string("no pipe: ") + last_system_error();
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) be_the_copy(api, requests, answers);
    close_fd(requests.read_end);
    close_fd(answers.write_end);
    int status = 0;
    if (pid < 0) {
        result.why_not = std::string("no process to step: ") + last_system_error();
    } else if (waitpid(pid, &status, 0) != pid) {
        result.problem =
            std::string("waiting for the plugin's process failed: ") + last_system_error();
    } else if (WIFEXITED(status) && shared_state->trace_error.load() != 0) {
        result.why_not =
            std::string("ptrace was refused: ") +
            std::error_code(shared_state->trace_error.load(), std::generic_category()).message();
    } else if (!WIFSTOPPED(status)) {
        result.problem =
            "the plugin's process " + describe_child_end(status) + " before its calls were stepped";
    } else {
        result.ran = true;
        result.stepped_calls = 2;
        (void)ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL);
        Tracer tracer(pid, plugin_code, requests.write_end, answers.read_end, time_limit);
        const bool stepped = tracer.step(result);
        if (stepped) {
            (void)ptrace(PTRACE_DETACH, pid, nullptr, 0);
            if (!tracer.other_call_returned(static_cast<int>(time_limit * 1000))) {
                result.problem = "a call beside the stepped one did not return";
            }
        }
        close_fd(requests.write_end);
        if (!stepped || !result.problem.empty()) kill(pid, SIGKILL);
        // Its exit after the "stats" is no longer the plugin's doing (a
        // sanitizer's report sets the status there).
        if (waitpid(pid, &status, 0) == pid && result.problem.empty() &&
            shared_state->stats_replies.load() == 0) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                result.problem = "the plugin's process " + describe_child_end(status) +
                                 " after its calls were stepped";
            }
        }
        result.calls_made = shared_state->calls_made.load();
        result.stats_replies = shared_state->stats_replies.load();
        result.stats_payload.assign(shared_state->stats_payload, shared_state->stats_length.load());
    }
    close_fd(requests.write_end);
    close_fd(answers.read_end);
    shared_state = nullptr;
    munmap(page, sizeof(SharedState));
    return result;
}

#endif

}  // namespace marrowfinch::vesk

// Windows: no process to copy, and no debugger of a process's own threads,
// so the stepped thread steps itself. A breakpoint on it starts the trap
// flag; a vectored exception handler, run on that thread at each single
// step, makes the other thread call the plugin and waits for that call
// before it sets the flag again. The thread stays stopped meanwhile, its
// registers saved, as under a debugger.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "harness/stepped_count.h"

namespace marrowfinch::vesk {

#if !defined(_M_X64) && !defined(__x86_64__)

SteppedCount step_calls_against_others(const host::PluginEntryPoints& /*api*/,
                                       double /*time_limit*/) {
    SteppedCount result;
    result.why_not = "single-stepping is built for x86-64 only";
    return result;
}

#else

namespace {

constexpr DWORD kTrapFlag = 0x100;
constexpr unsigned char kBreakpointInstruction = 0xCC;

constexpr const char* kUnknownName = kSteppedUnknownName;
constexpr std::int32_t kUnknownLength = sizeof kSteppedUnknownName - 1;

struct CodeRange {
    std::uintptr_t begin;
    std::uintptr_t end;
};

// The executable sections of the module that holds `address`.
std::vector<CodeRange> code_of_module_at(const void* address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module) == 0) {
        return {};
    }
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, module, sizeof dos);
    IMAGE_NT_HEADERS64 headers{};
    std::memcpy(&headers,
                reinterpret_cast<const void*>(base + static_cast<std::uintptr_t>(dos.e_lfanew)),
                sizeof headers);
    const std::uintptr_t sections = base + static_cast<std::uintptr_t>(dos.e_lfanew) +
                                    offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                    headers.FileHeader.SizeOfOptionalHeader;
    std::vector<CodeRange> code;
    for (WORD i = 0; i < headers.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section{};
        std::memcpy(&section, reinterpret_cast<const void*>(sections + i * sizeof section),
                    sizeof section);
        if ((section.Characteristics & IMAGE_SCN_MEM_EXECUTE) == 0) continue;
        const std::uintptr_t begin = base + section.VirtualAddress;
        code.push_back({begin, begin + section.Misc.VirtualSize});
    }
    return code;
}

struct Stepping {
    std::vector<CodeRange> plugin_code;
    HANDLE request = nullptr;  // auto-reset events
    HANDLE answer = nullptr;
    bool call_pending = false;
    std::size_t steps = 0;
    std::size_t plugin_stops = 0;
    std::size_t other_calls = 0;
    bool gave_up = false;
    std::atomic<char> next_kind{'u'};

    [[nodiscard]] bool in_plugin(std::uintptr_t address) const {
        return std::any_of(plugin_code.begin(), plugin_code.end(), [address](const CodeRange& r) {
            return address >= r.begin && address < r.end;
        });
    }
    bool other_call_returned(DWORD milliseconds) {
        if (call_pending && WaitForSingleObject(answer, milliseconds) == WAIT_OBJECT_0)
            call_pending = false;
        return !call_pending;
    }
};

Stepping* stepping = nullptr;
// Set on the stepped thread around each stepped call; the step after it is
// cleared still traps, and ends the stepping.
std::atomic<bool> stepping_on{false};
std::atomic<DWORD> stepped_thread{0};

LONG CALLBACK step_handler(EXCEPTION_POINTERS* exception) {
    if (stepping == nullptr || GetCurrentThreadId() != stepped_thread.load())
        return EXCEPTION_CONTINUE_SEARCH;
    CONTEXT& context = *exception->ContextRecord;
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (code == EXCEPTION_SINGLE_STEP && !stepping_on.load()) return EXCEPTION_CONTINUE_EXECUTION;
    if (code == EXCEPTION_BREAKPOINT && stepping_on.load()) {
        // The breakpoint that starts the stepping: on past it, trap flag set.
        if (*reinterpret_cast<const unsigned char*>(context.Rip) == kBreakpointInstruction)
            ++context.Rip;
        context.EFlags |= kTrapFlag;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (code != EXCEPTION_SINGLE_STEP) return EXCEPTION_CONTINUE_SEARCH;
    Stepping& s = *stepping;
    if (++s.steps >= kMaxSingleSteps) {
        s.gave_up = true;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (s.in_plugin(context.Rip)) {
        ++s.plugin_stops;
        if (s.other_call_returned(0)) {
            s.next_kind.store(s.other_calls % 2 == 0 ? 'u' : 'p');
            ++s.other_calls;
            s.call_pending = true;
            SetEvent(s.request);
            (void)s.other_call_returned(kCallBesideMilliseconds);
        }
    }
    context.EFlags |= kTrapFlag;
    return EXCEPTION_CONTINUE_EXECUTION;
}

struct Collected {
    std::atomic<bool> collecting{false};
    std::atomic<int> replies{0};
    std::string payload;
};
Collected* collected = nullptr;

void receive_here(const char* /*name*/, std::size_t /*name_length*/, const char* payload,
                  std::size_t payload_length) {
    if (collected == nullptr || !collected->collecting.load()) return;
    if (collected->replies.fetch_add(1) == 0 && payload != nullptr)
        collected->payload.assign(payload, payload_length);
}

}  // namespace

SteppedCount step_calls_against_others(const host::PluginEntryPoints& api, double time_limit) {
    SteppedCount result;
    if (IsDebuggerPresent() != 0) {
        result.why_not = "a debugger is attached, which takes the single steps";
        return result;
    }
    Stepping state;
    state.plugin_code = code_of_module_at(reinterpret_cast<const void*>(api.on_event));
    if (state.plugin_code.empty()) {
        result.why_not = "the plugin's code was not found among the loaded modules";
        return result;
    }
    state.request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    state.answer = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    PVOID handler = AddVectoredExceptionHandler(1, step_handler);
    if (state.request == nullptr || state.answer == nullptr || handler == nullptr) {
        result.why_not = "no event or exception handler for stepping";
        if (handler != nullptr) RemoveVectoredExceptionHandler(handler);
        if (state.request != nullptr) CloseHandle(state.request);
        if (state.answer != nullptr) CloseHandle(state.answer);
        return result;
    }
    Collected stats;
    collected = &stats;
    std::atomic<std::uint64_t> calls_made{0};
    std::atomic<bool> stop{false};
    api.on_load("", 0, receive_here);
    std::thread other([&] {
        while (WaitForSingleObject(state.request, INFINITE) == WAIT_OBJECT_0 && !stop.load()) {
            if (state.next_kind.load() == 'p') {
                api.on_event("ping", 4, "", 0);
            } else {
                api.on_event(kUnknownName, kUnknownLength, "x", 1);
            }
            calls_made.fetch_add(1);
            SetEvent(state.answer);
        }
    });
    // Each path once before it is stepped: first uses are not in the steps.
    api.on_event("ping", 4, "", 0);
    api.on_event(kUnknownName, kUnknownLength, "", 0);
    calls_made.fetch_add(2);
    stepped_thread.store(GetCurrentThreadId());
    stepping = &state;
    for (const bool ping : {true, false}) {
        stepping_on.store(true);
        DebugBreak();
        if (ping) {
            api.on_event("ping", 4, "", 0);
        } else {
            api.on_event(kUnknownName, kUnknownLength, "", 0);
        }
        stepping_on.store(false);
        calls_made.fetch_add(1);
    }
    stepping = nullptr;
    RemoveVectoredExceptionHandler(handler);
    const bool returned = state.other_call_returned(static_cast<DWORD>(time_limit * 1000));
    stop.store(true);
    SetEvent(state.request);
    other.join();
    CloseHandle(state.request);
    CloseHandle(state.answer);
    if (!returned) {
        result.ran = true;
        result.problem = "a call beside the stepped one did not return";
        collected = nullptr;
        return result;
    }
    stats.collecting.store(true);
    api.on_event("stats", 5, "", 0);
    stats.collecting.store(false);
    calls_made.fetch_add(1);
    collected = nullptr;
    if (state.steps == 0) {
        result.why_not = "the trap flag raised no single-step exception here";
        return result;
    }
    result.ran = true;
    result.stepped_calls = 2;
    result.steps = state.steps;
    result.plugin_stops = state.plugin_stops;
    result.other_calls = state.other_calls;
    if (state.gave_up) {
        result.problem = "the stepped calls did not return within " + std::to_string(state.steps) +
                         " single steps";
    }
    result.calls_made = calls_made.load();
    result.stats_replies = stats.replies.load();
    result.stats_payload = stats.payload;
    return result;
}

#endif

}  // namespace marrowfinch::vesk

#include "harness/guarded_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#include <csignal>
#endif

namespace marrowfinch::vesk {
namespace {

constexpr std::size_t kReadablePages = 64;

enum Protection { kNone = 0, kRead = 1, kReadWrite = 2 };

// The areas a fault handler looks up, without locks or allocation: each the
// readable pages of one area and the unreadable page after them, and
// whether its text has been taken back.
struct WatchedArea {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> guard{0};  // where the unreadable page starts
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> revoked{false};
};
constexpr std::size_t kWatchedAreas = 128;
std::array<WatchedArea, kWatchedAreas> watched_areas;

int watch(const char* base, std::size_t readable, std::size_t page) {
    for (std::size_t i = 0; i < kWatchedAreas; ++i) {
        std::uintptr_t expected = 0;
        const auto begin = reinterpret_cast<std::uintptr_t>(base);
        if (watched_areas[i].begin.compare_exchange_strong(expected, begin)) {
            watched_areas[i].guard = begin + readable;
            watched_areas[i].end = begin + readable + page;
            watched_areas[i].revoked = false;
            return static_cast<int>(i);
        }
    }
    return -1;  // not explained, still guarded
}

void unwatch(int index) {
    if (index < 0) return;
    WatchedArea& area = watched_areas[static_cast<std::size_t>(index)];
    area.end = 0;
    area.guard = 0;
    area.begin = 0;
}

void set_revoked(int index, bool revoked) {
    if (index >= 0) watched_areas[static_cast<std::size_t>(index)].revoked = revoked;
}

constexpr const char* kReadPastTheEnd =
    "it read past the end of a text the host lent (or into an empty one), beyond the length it "
    "was given";
constexpr const char* kReadAfterTheCall =
    "it read a text the host lent to an earlier call, after that call had returned: a kept "
    "pointer (the host's texts are valid only during the call that passes them)";
constexpr const char* kWroteIntoTheText =
    "it wrote into a text the host lent, which is read-only to a plugin";

const char* explain(std::uintptr_t address) {
    for (const WatchedArea& area : watched_areas) {
        const std::uintptr_t begin = area.begin;
        if (begin == 0 || address < begin || address >= area.end) continue;
        if (address >= area.guard) return kReadPastTheEnd;
        return area.revoked ? kReadAfterTheCall : kWroteIntoTheText;
    }
    return nullptr;
}

// Set before any crash, read by the handler: no allocation there.
std::array<char, 512> crash_note{};

std::size_t length_of(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

#if defined(_WIN32)

HANDLE fault_report = nullptr;

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const char* why = nullptr;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        why = explain(static_cast<std::uintptr_t>(record.ExceptionInformation[1]));
    }
    const char* note = crash_note.data();
    if (why != nullptr || note[0] != '\0') {
        DWORD written = 0;
        WriteFile(fault_report, "fault ", 6, &written, nullptr);
        if (why != nullptr) {
            WriteFile(fault_report, why, static_cast<DWORD>(length_of(why)), &written, nullptr);
            if (note[0] != '\0') WriteFile(fault_report, "; ", 2, &written, nullptr);
        }
        WriteFile(fault_report, note, static_cast<DWORD>(length_of(note)), &written, nullptr);
        WriteFile(fault_report, "\n", 1, &written, nullptr);
    }
    // Ends here, with the exception's code: no debugger (Wine's would print
    // its register dump into the case's output).
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

#else

int fault_report = -1;

void on_fault(int /*signal*/, siginfo_t* info, void* /*context*/) {
    if (const char* why = explain(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
        static_cast<void>(write(fault_report, "fault ", 6));
        static_cast<void>(write(fault_report, why, length_of(why)));
        static_cast<void>(write(fault_report, "\n", 1));
    }
    // SA_RESETHAND: the fault happens again on return and ends the process.
}

#endif

}  // namespace

void explain_faults_on_lent_texts(std::intptr_t report) {
#if defined(_WIN32)
    fault_report = reinterpret_cast<HANDLE>(report);
    SetUnhandledExceptionFilter(on_unhandled_exception);
#else
    fault_report = static_cast<int>(report);
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags =
        static_cast<int>(static_cast<unsigned>(SA_SIGINFO) | static_cast<unsigned>(SA_RESETHAND));
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
#endif
}

void note_for_a_crash(std::string_view note) {
    const std::size_t length = std::min(note.size(), crash_note.size() - 1);
    std::memcpy(crash_note.data(), note.data(), length);
    crash_note[length] = '\0';
}

GuardedMemory::GuardedMemory(bool revocable) : area_count_(revocable ? 2 : 1) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_size_ = info.dwPageSize;
#else
    page_size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    readable_size_ = kReadablePages * page_size_;
    for (int i = 0; i < area_count_; ++i) {
        Area& area = areas_[i];
#if defined(_WIN32)
        void* memory = VirtualAlloc(nullptr, readable_size_ + page_size_, MEM_RESERVE | MEM_COMMIT,
                                    PAGE_READWRITE);
        DWORD old_protection = 0;
        if (memory == nullptr || !VirtualProtect(static_cast<char*>(memory) + readable_size_,
                                                 page_size_, PAGE_NOACCESS, &old_protection)) {
            throw std::bad_alloc();
        }
#else
        void* memory = mmap(nullptr, readable_size_ + page_size_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED ||
            mprotect(static_cast<char*>(memory) + readable_size_, page_size_, PROT_NONE) != 0) {
            throw std::bad_alloc();
        }
#endif
        area.base = static_cast<char*>(memory);
        area.watch = watch(area.base, readable_size_, page_size_);
        protect(area, kRead);
    }
}

void GuardedMemory::protect(const Area& area, int how) const {
#if defined(_WIN32)
    const DWORD protection = how == kReadWrite ? PAGE_READWRITE
                             : how == kRead    ? PAGE_READONLY
                                               : PAGE_NOACCESS;
    DWORD old_protection = 0;
    if (!VirtualProtect(area.base, readable_size_, protection, &old_protection)) {
        throw std::bad_alloc();
    }
#else
    const int protection = how == kReadWrite ? PROT_READ | PROT_WRITE
                           : how == kRead    ? PROT_READ
                                             : PROT_NONE;
    if (mprotect(area.base, readable_size_, protection) != 0) throw std::bad_alloc();
#endif
}

GuardedMemory::~GuardedMemory() {
    for (int i = 0; i < area_count_; ++i) {
        unwatch(areas_[i].watch);
#if defined(_WIN32)
        VirtualFree(areas_[i].base, 0, MEM_RELEASE);
#else
        munmap(areas_[i].base, readable_size_ + page_size_);
#endif
    }
}

const char* GuardedMemory::place(std::string_view bytes) {
    if (bytes.size() > readable_size_) throw std::bad_alloc();
    current_ = (current_ + 1) % area_count_;
    const Area& area = areas_[current_];
    char* start = area.base + readable_size_ - bytes.size();
    if (!bytes.empty()) {
        protect(area, kReadWrite);
        std::memcpy(start, bytes.data(), bytes.size());
        protect(area, kRead);
    } else if (area_count_ > 1) {
        protect(area, kRead);
    }
    set_revoked(area.watch, false);
    return start;
}

void GuardedMemory::revoke() {
    if (area_count_ < 2) return;
    const Area& area = areas_[current_];
    set_revoked(area.watch, true);
    protect(area, kNone);
}

}  // namespace marrowfinch::vesk

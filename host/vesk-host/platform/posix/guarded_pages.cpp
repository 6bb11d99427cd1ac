/*
 * Maps, protects and releases whole pages with mmap, mprotect and munmap, and turns a SIGSEGV or
 * SIGBUS into one line on a descriptor. report_faults leaves the descriptor and the explaining
 * function in two globals, the only way to hand them to a signal handler. The handler writes only
 * when that function returns a text for the faulting address.
 */
#include "platform/guarded_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <new>

namespace marrowfinch::vesk::platform {
namespace {

int fault_report = -1;
FaultExplanation explain_fault = nullptr;

void on_fault(int /*signal*/, siginfo_t* info, void* /*context*/) {
    if (const char* why = explain_fault(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
        // Plain write calls, since a signal handler may use only async-signal-safe functions,
        // which stdio's are not.
        static_cast<void>(write(fault_report, "fault ", 6));
        static_cast<void>(write(fault_report, why, length_of(why)));
        static_cast<void>(write(fault_report, "\n", 1));
    }
    // SA_RESETHAND: the fault happens again on return and ends the process.
}

}  // namespace

std::size_t page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

char* map_pages(std::size_t size) {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(memory);
}

void protect_pages(char* begin, std::size_t size, PageAccess access) {
    const int protection = access == PageAccess::read_write ? PROT_READ | PROT_WRITE
                           : access == PageAccess::read     ? PROT_READ
                                                            : PROT_NONE;
    // mprotect needs begin on a page boundary and changes every page the range reaches into.
    if (mprotect(begin, size, protection) != 0) throw std::bad_alloc();
}

void unmap_pages(char* begin, std::size_t size) { munmap(begin, size); }

void report_faults(std::intptr_t report, FaultExplanation explain, const char* /*crash_note*/) {
    // Set before sigaction, so that a fault right after it finds both values.
    fault_report = static_cast<int>(report);
    explain_fault = explain;
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags =
        static_cast<int>(static_cast<unsigned>(SA_SIGINFO) | static_cast<unsigned>(SA_RESETHAND));
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
}

}  // namespace marrowfinch::vesk::platform

/*
 * Maps, protects and releases pages with the Virtual* functions, and ends the process on an
 * unhandled exception, after writing a line about it where there is something to say.
 * report_faults leaves a handle, an explaining function and a note in globals, which the
 * process-wide filter reads once no other handler has taken the exception.
 */
#include "platform/guarded_pages.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>

namespace marrowfinch::vesk::platform {
namespace {

HANDLE fault_report = nullptr;
FaultExplanation explain_fault = nullptr;
// Kept as a pointer, not copied: the text must not be null and must stay valid as long as the
// filter can run.
const char* note_of_a_crash = "";

void write_text(const char* text) {
    DWORD written = 0;
    WriteFile(fault_report, text, static_cast<DWORD>(length_of(text)), &written, nullptr);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    const char* why = nullptr;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        // For an access violation, element 0 tells the kind of access and element 1 the address.
        why = explain_fault(static_cast<std::uintptr_t>(record.ExceptionInformation[1]));
    }
    const char* note = note_of_a_crash;
    if (why != nullptr || note[0] != '\0') {
        write_text("fault ");
        if (why != nullptr) {
            write_text(why);
            // With an explanation A and a note B the line reads "fault A; B"; with one of them,
            // "fault A" or "fault B".
            if (note[0] != '\0') write_text("; ");
        }
        write_text(note);
        write_text("\n");
    }
    // Ends here, with the exception's code: no debugger (Wine's would print
    // its register dump into the case's output).
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::size_t page_size() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

char* map_pages(std::size_t size) {
    void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<char*>(memory);
}

void protect_pages(char* begin, std::size_t size, PageAccess access) {
    const DWORD protection = access == PageAccess::read_write ? PAGE_READWRITE
                             : access == PageAccess::read     ? PAGE_READONLY
                                                              : PAGE_NOACCESS;
    DWORD old_protection = 0;
    if (!VirtualProtect(begin, size, protection, &old_protection)) throw std::bad_alloc();
}

// MEM_RELEASE demands a size of 0 and the very address map_pages returned, and frees that whole
// mapping.
void unmap_pages(char* begin, std::size_t /*size*/) { VirtualFree(begin, 0, MEM_RELEASE); }

void report_faults(std::intptr_t report, FaultExplanation explain, const char* crash_note) {
    fault_report = reinterpret_cast<HANDLE>(report);
    explain_fault = explain;
    note_of_a_crash = crash_note;
    SetUnhandledExceptionFilter(on_unhandled_exception);
}

}  // namespace marrowfinch::vesk::platform

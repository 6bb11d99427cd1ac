// What the system does for harness/guarded_memory.h: pages mapped, their
// access changed and released, and a handler that explains a fault on them
// before the process dies of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marrowfinch::vesk::platform {

enum class PageAccess { none, read, read_write };

std::size_t page_size();
// `size` bytes of fresh pages, readable and writable; throws std::bad_alloc
// when there are none.
char* map_pages(std::size_t size);
// Throws std::bad_alloc when the access cannot be changed.
void protect_pages(char* begin, std::size_t size, PageAccess access);
void unmap_pages(char* begin, std::size_t size);

// Why a fault at `address` happened, or null when it is none of ours.
using FaultExplanation = const char* (*)(std::uintptr_t address);

// From now until the process ends, a fault is explained before the process
// dies of it: a line "fault WHY" on `report` (a file descriptor; on Windows
// a pipe HANDLE). On Windows any crash then ends the process at once with
// the exception's code, without a debugger's report, and `crash_note` (a
// static text, empty or not) is added to its line.
void report_faults(std::intptr_t report, FaultExplanation explain, const char* crash_note);

// strlen, which a fault handler may not call.
inline std::size_t length_of(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

}  // namespace marrowfinch::vesk::platform

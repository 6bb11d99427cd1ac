/*
 * Maps a run of readable pages followed by one page without access, and places texts flush against
 * that border. The constructor maps both parts and leaves the readable one read-only; place opens
 * it for writing just for its copy. A failed mapping or protection change surfaces as
 * std::bad_alloc.
 */
#include "harness/guarded_memory.h"

#include <cstring>
#include <new>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace marrowfinch::vesk {
namespace {

// With 4096-byte pages this gives a capacity of 262144 bytes.
constexpr std::size_t kReadablePages = 64;

}  // namespace

GuardedMemory::GuardedMemory() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_size_ = info.dwPageSize;
    readable_size_ = kReadablePages * page_size_;
    void* memory = VirtualAlloc(nullptr, readable_size_ + page_size_, MEM_RESERVE | MEM_COMMIT,
                                PAGE_READWRITE);
    DWORD old_protection = 0;
    if (memory == nullptr || !VirtualProtect(static_cast<char*>(memory) + readable_size_,
                                             page_size_, PAGE_NOACCESS, &old_protection)) {
        throw std::bad_alloc();
    }
#else
    page_size_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    readable_size_ = kReadablePages * page_size_;
    void* memory = mmap(nullptr, readable_size_ + page_size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED ||
        mprotect(static_cast<char*>(memory) + readable_size_, page_size_, PROT_NONE) != 0) {
        throw std::bad_alloc();
    }
#endif
    base_ = static_cast<char*>(memory);
    set_writable(false);
}

void GuardedMemory::set_writable(bool writable) {
#if defined(_WIN32)
    // VirtualProtect fails without somewhere to store the old protection, though the value is not
    // used here.
    DWORD old_protection = 0;
    if (!VirtualProtect(base_, readable_size_, writable ? PAGE_READWRITE : PAGE_READONLY,
                        &old_protection)) {
        throw std::bad_alloc();
    }
#else
    if (mprotect(base_, readable_size_, writable ? PROT_READ | PROT_WRITE : PROT_READ) != 0) {
        throw std::bad_alloc();
    }
#endif
}

GuardedMemory::~GuardedMemory() {
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, readable_size_ + page_size_);
#endif
}

const char* GuardedMemory::place(std::string_view bytes) {
    // Checked before the subtraction below, which would otherwise point in front of base_.
    if (bytes.size() > readable_size_) throw std::bad_alloc();
    // With a capacity of 262144, a 5-byte text starts at offset 262139 and ends at the border.
    char* start = base_ + readable_size_ - bytes.size();
    // An empty text needs no copy: start is then the first address of the unreadable page.
    // Skipping memcpy also matters because an empty view may hold a null pointer.
    if (!bytes.empty()) {
        set_writable(true);
        std::memcpy(start, bytes.data(), bytes.size());
        set_writable(false);
    }
    return start;
}

}  // namespace marrowfinch::vesk

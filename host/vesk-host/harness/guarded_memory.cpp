/*
 * Lends texts that end right where an unreadable page begins, and explains a fault that hits one.
 * The constructor maps each area and enters it in a fixed table; place() opens an area for writing
 * only while it copies. With two areas, revoke() closes the one last filled and the next place()
 * moves to the other, so a kept pointer faults until its area's turn comes again. explain() reads
 * the same table from the fault handler, which is why its entries are atomics.
 */
#include "harness/guarded_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/guarded_pages.h"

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
        // Swapping begin from 0 claims the slot without a lock. Its end is still 0 until stored
        // below, so explain() passes over a half-filled entry.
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
    // Clearing end first makes explain() skip the slot; begin goes last, because 0 there lets
    // watch() claim it again.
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
        // With 4096-byte pages the guard starts at offset 262144, so a fault at that offset is a
        // read past the end.
        if (address >= area.guard) return kReadPastTheEnd;
        return area.revoked ? kReadAfterTheCall : kWroteIntoTheText;
    }
    return nullptr;
}

// Set before any crash, read by the handler: no allocation there.
std::array<char, 512> crash_note{};

}  // namespace

void explain_faults_on_lent_texts(std::intptr_t report) {
    platform::report_faults(report, explain, crash_note.data());
}

void note_for_a_crash(std::string_view note) {
    // One byte is kept for the terminating zero: a note of 600 bytes is cut to 511.
    const std::size_t length = std::min(note.size(), crash_note.size() - 1);
    std::memcpy(crash_note.data(), note.data(), length);
    crash_note[length] = '\0';
}

GuardedMemory::GuardedMemory(bool revocable)
    : area_count_(revocable ? 2 : 1), page_size_(platform::page_size()) {
    readable_size_ = kReadablePages * page_size_;
    for (int i = 0; i < area_count_; ++i) {
        Area& area = areas_[i];
        area.base = platform::map_pages(readable_size_ + page_size_);
        platform::protect_pages(area.base + readable_size_, page_size_, platform::PageAccess::none);
        area.watch = watch(area.base, readable_size_, page_size_);
        protect(area, kRead);
    }
}

void GuardedMemory::protect(const Area& area, int how) const {
    platform::protect_pages(area.base, readable_size_,
                            how == kReadWrite ? platform::PageAccess::read_write
                            : how == kRead    ? platform::PageAccess::read
                                              : platform::PageAccess::none);
}

GuardedMemory::~GuardedMemory() {
    for (int i = 0; i < area_count_; ++i) {
        // The entry goes before the pages do, so that whatever is mapped at this address later is
        // not taken for a lent text.
        unwatch(areas_[i].watch);
        platform::unmap_pages(areas_[i].base, readable_size_ + page_size_);
    }
}

const char* GuardedMemory::place(std::string_view bytes) {
    // Thrown before current_ moves, so the text lent last stays as it was.
    if (bytes.size() > readable_size_) throw std::bad_alloc();
    current_ = (current_ + 1) % area_count_;
    const Area& area = areas_[current_];
    // A text of 5 bytes in 262144 readable ones starts at offset 262139; an empty one starts on
    // the guard page itself.
    char* start = area.base + readable_size_ - bytes.size();
    if (!bytes.empty()) {
        protect(area, kReadWrite);
        std::memcpy(start, bytes.data(), bytes.size());
        protect(area, kRead);
    } else if (area_count_ > 1) {
        // An earlier revoke() may have closed this area. Left closed with its flag cleared below,
        // a read through an old pointer would be explained as a write.
        protect(area, kRead);
    }
    set_revoked(area.watch, false);
    return start;
}

void GuardedMemory::revoke() {
    if (area_count_ < 2) return;
    const Area& area = areas_[current_];
    // Flagged before the pages close, so that a fault right after is already explained as a kept
    // pointer.
    set_revoked(area.watch, true);
    protect(area, kNone);
}

}  // namespace marrowfinch::vesk

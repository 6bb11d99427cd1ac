// Texts placed right before a page that cannot be read, so that a plugin
// reading one byte beyond the length it was given, or reading a text whose
// length says it is empty, faults at once instead of passing by luck. The
// texts themselves are read-only, as the host's texts are to a plugin; a
// text lent for one call can be made unreadable once the call returns, so
// that a plugin that kept the pointer faults when it reads it later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marrowfinch::vesk {

class GuardedMemory {
public:
    // `revocable`: two areas taken in turn, so that revoke() can take the
    // last text away while the next is being lent.
    explicit GuardedMemory(bool revocable = false);
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;
    ~GuardedMemory();

    // Copies `bytes` so that its last byte is the last readable one; valid
    // until the next call (of a revocable memory: until revoke() or the
    // call after the next). At most capacity() bytes.
    const char* place(std::string_view bytes);
    // Revocable memory only: the last text placed can no longer be read.
    void revoke();
    // An address in the unreadable page.
    [[nodiscard]] const char* unreadable() const { return areas_[0].base + readable_size_; }
    [[nodiscard]] std::size_t capacity() const { return readable_size_; }

private:
    struct Area {
        char* base = nullptr;
        int watch = -1;  // its entry among the watched areas
    };
    void protect(const Area& area, int how) const;

    Area areas_[2];
    int area_count_ = 1;
    int current_ = 0;
    std::size_t readable_size_ = 0;
    std::size_t page_size_ = 0;
};

// From now until the process ends, a fault on a text that a GuardedMemory
// lent is explained before the process dies of it: a line "fault WHY" on
// `report` (a file descriptor; on Windows a pipe HANDLE), WHY saying what the
// plugin did (read past the end, read a text after its call returned, wrote
// into it). On Windows any crash then ends the process at once with the
// exception's code, without a debugger's report.
void explain_faults_on_lent_texts(std::intptr_t report);

// Windows: a note that a crash from now on adds to its explanation (cut to
// a few hundred bytes), for a case that can say what a crash costs it.
void note_for_a_crash(std::string_view note);

}  // namespace marrowfinch::vesk

// Texts placed right before a page that cannot be read, so that a plugin
// reading one byte beyond the length it was given, or reading a text whose
// length says it is empty, faults at once instead of passing by luck. The
// texts themselves are read-only, as the host's texts are to a plugin.
#pragma once

#include <cstddef>
#include <string_view>

namespace marrowfinch::vesk {

class GuardedMemory {
public:
    GuardedMemory();
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;
    ~GuardedMemory();

    // Copies `bytes` so that its last byte is the last readable one; valid
    // until the next call. At most capacity() bytes.
    const char* place(std::string_view bytes);
    // An address in the unreadable page.
    [[nodiscard]] const char* unreadable() const { return base_ + readable_size_; }
    [[nodiscard]] std::size_t capacity() const { return readable_size_; }

private:
    void set_writable(bool writable);

    char* base_ = nullptr;
    std::size_t readable_size_ = 0;
    std::size_t page_size_ = 0;
};

}  // namespace marrowfinch::vesk

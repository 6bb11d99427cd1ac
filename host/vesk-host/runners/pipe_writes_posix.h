// Writing to the pipe a forked child reports through.
#pragma once

#if !defined(_WIN32)

#include <string_view>

namespace marrowfinch::vesk {

// Writes every byte, going on after a signal interrupts the write; stops
// quietly when the pipe is gone (the parent has stopped listening).
void write_all(int fd, std::string_view bytes);

}  // namespace marrowfinch::vesk

#endif

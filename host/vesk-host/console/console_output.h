// Lines for the user: reports on stdout, complaints on stderr. Each line is
// flushed at once so output interleaves correctly in pipelines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace marrowfinch::vesk {

void print_line(std::FILE* out, std::string_view text);

// "vesk-host: MESSAGE" on stderr.
void complain(std::string_view message);

// The text of the last system error, without the thread-unsafe strerror.
std::string last_system_error();

}  // namespace marrowfinch::vesk

#include "console/console_output.h"

#include "console/text_display.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace marrowfinch::vesk {

void print_line(std::FILE* out, std::string_view text) {
    // A closed or full stream has nobody left to tell.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), out));
    static_cast<void>(std::fputc('\n', out));
    static_cast<void>(std::fflush(out));
}

void complain(std::string_view message) {
    // Messages quote paths, options and input: nothing in them may reach
    // the terminal as a control byte. Texts they quote are displayable
    // already, so backslashes are left alone.
    std::string line = "vesk-host: ";
    line += terminal_safe(message);
    print_line(stderr, line);
}

std::string last_system_error() {
    return std::error_code(errno, std::generic_category()).message();
}

}  // namespace marrowfinch::vesk

// Texts shown as they were written: a transcript's names and payloads, so
// that a reply that is printable UTF-8 (every valid JSON text on one line)
// reads exactly as the plugin sent it, and any bytes at all read back.
//
// The one escape is \xHH, a byte in hex, which valid JSON never holds: there
// every backslash that is not itself escaped starts \" \\ \/ \b \f \n \r \t
// or \uXXXX. Backslashes pair up from the left, and one left unpaired before
// an x starts an escape. Escaped are what `unshowable` names, the white
// space at the end of a line (which editors strip), a space or a leading '!'
// in a name, and an unpaired backslash that would start an escape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace marrowfinch::vesk {

struct VerbatimPlace {
    bool ends_line = true;  // nothing follows it on its line
    bool name = false;      // the first space on the line ends it; '!' first is a directive
};

std::string verbatim(std::string_view bytes, VerbatimPlace place = {});

// The bytes `shown` stands for; nothing, with `error` set, for an \x
// without two hex digits.
std::optional<std::string> read_verbatim(std::string_view shown, std::string& error);

}  // namespace marrowfinch::vesk

// The echo rules written out plainly, byte by byte, apart from any plugin:
// the checker's model of what an echo must carry, and the oracle that the
// plugin's own tests and fuzzer hold its fast writers to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "known_replies.h"

namespace marrowfinch::vesk {

// The unit that starts `bytes` (not empty): a well-formed character, or a
// maximal ill-formed subpart, judged by the bytes given alone. Lets tests
// build the text of a few bytes set in clean ASCII without a whole echo.
struct ReferenceUnit {
    std::size_t length;
    bool well_formed;
};
ReferenceUnit reference_next_unit(std::string_view bytes);

// The echoed text as a JSON parser reads it back: the units that lie wholly
// within the first 450 bytes, each ill-formed one as U+FFFD.
std::string reference_echo_decoded(std::string_view payload);

// Text escaped as the body of a JSON string.
std::string reference_json_escaped(std::string_view text);

// The echoed text exactly as it sits in the reply (escaped).
std::string reference_echo_text(std::string_view payload);

// The whole "echo" payload for that text.
std::string reference_echo_payload(std::string_view payload);

}  // namespace marrowfinch::vesk

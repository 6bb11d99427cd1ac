// The checker's one UTF-8 decoder, below everything that reads text: the
// echo model (models/) and the terminal's display of bytes (console/) both
// take their units from here. It follows the Unicode rules alone and shares
// nothing with the plugin's code, so that the model stays an independent
// oracle for the plugin's writers.
#pragma once

#include <cstddef>
#include <string_view>

namespace marrowfinch::vesk {

// One well-formed character, or one maximal ill-formed subpart: the lead
// byte and the continuation bytes that could still have completed it.
struct Utf8Unit {
    std::size_t length;
    bool well_formed;
};

// The unit that starts `bytes` (not empty), judged by the bytes given alone.
Utf8Unit next_utf8_unit(std::string_view bytes);

}  // namespace marrowfinch::vesk

// The echo rules written out plainly, byte by byte: what the echoed text of
// any payload must be. The checker's own model, independent of any plugin.
#pragma once

#include <string>
#include <string_view>

namespace marrowfinch::vesk {

inline constexpr std::size_t kEchoCapBytes = 450;

// The echoed text exactly as it sits in the reply (escaped).
std::string reference_echo_text(std::string_view payload);

// The whole "echo" payload for that text.
std::string reference_echo_payload(std::string_view payload);

}  // namespace marrowfinch::vesk

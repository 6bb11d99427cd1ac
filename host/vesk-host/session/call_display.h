// A call into a plugin as messages show it, its texts escaped for one line
// of a terminal (text_display.h).
#pragma once

#include <string>

#include "models/abi_call.h"

namespace marrowfinch::vesk {

// "PluginOnEvent("stats", 5, "", 0)", for messages.
std::string describe_call(const AbiCall& call);
// What describe_call shows between the parentheses of an event:
// "\"stats\", 5, \"\", 0".
std::string describe_event_arguments(const AbiCall& call);

}  // namespace marrowfinch::vesk

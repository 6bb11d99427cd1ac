// Script lines beyond plain events, so that a script can make every call a
// host can make (and a shrunk random sequence can be replayed):
//
//   NAME or NAME=PAYLOAD        PluginOnEvent with those texts
//   !event TEXT LEN TEXT LEN    PluginOnEvent with any pointer and length:
//                               TEXT is null or "bytes" (escapes as in
//                               events, \x22 for a quote), LEN any int32
//   !load [A|B|null [CONFIG]]   PluginOnLoad (callback A by default)
//   !callback A|B|null          PluginSetCallback
//   !unload                     PluginOnUnload
//   !runtime                    PluginGetRuntime
//   !inside LINE                make LINE's call from inside the callback,
//                               at the next reply that arrives
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/abi_call.h"

namespace marrowfinch::vesk {

std::optional<AbiCall> parse_script_line(std::string_view text, std::string& error);

// The line that parse_script_line reads back as `call`.
std::string script_line(const AbiCall& call);

// An event whose name (not empty) and payload are texts as long as their
// lengths say: a script writes it NAME=PAYLOAD rather than as !event.
bool writes_as_name_and_payload(const AbiCall& call);

// Bytes in the event syntax: every byte survives the round trip.
std::string escape_for_script(std::string_view bytes, bool is_name);

}  // namespace marrowfinch::vesk

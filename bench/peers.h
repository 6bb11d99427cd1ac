// The echo reply as the strongest C++ JSON writers Debian ships build it,
// each given its best chance: the writer and its buffers live across calls,
// so a call pays for the work alone (peers.cpp). Three kinds:
// - "EchoPeer": the whole job, the plugin's reply byte for byte. The text is
//   checked with simdjson's UTF-8 validation, its ill-formed units replaced
//   (utf8_repair.h) only where that fails, then escaped by the writer.
//   nlohmann-json, the everyday choice (references.h), checks and replaces
//   as it writes.
// - "EchoCopyOnly": RapidJSON and Boost.JSON as they are usually called,
//   copying the text's bytes unchecked: invalid UTF-8 out wherever it came
//   in. A labelled reference, not a goal's measure.
// - "EchoLimit": simdjson's validation and a copy into the reply, the near
//   limit for text that only needs checking.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugin_api.h"

namespace marrowfinch::bench {

class EchoPeer {
public:
    virtual ~EchoPeer() = default;
    // Sends the echo reply of `text` to `callback`.
    virtual void echo(PluginCallback callback, const std::string& text) = 0;
};

struct EchoPeerKind {
    const char* group;  // "EchoPeer", "EchoCopyOnly" or "EchoLimit"
    const char* name;
    std::unique_ptr<EchoPeer> (*make)();
};

// The peers this build has (each library where it is installed).
std::vector<EchoPeerKind> echo_peers();

}  // namespace marrowfinch::bench

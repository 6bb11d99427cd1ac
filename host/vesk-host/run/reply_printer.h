// What `vesk-host run` prints: the runtime identifier, each call it makes
// and each reply as it arrives, as transcript lines (session/transcript.h) or as
// one JSON object a line.
#pragma once

#include <cstdio>
#include <string_view>

#include "models/abi_call.h"

namespace marrowfinch::vesk {

class ReplyPrinter {
public:
    ReplyPrinter(std::FILE* out, bool json, bool quiet) : out_(out), json_(json), quiet_(quiet) {}

    void runtime(std::string_view identifier) const;
    // A call as it is made; `inside` for one made from inside the callback.
    void call(const AbiCall& call, bool inside) const;
    void reply(CallbackChoice receiver, std::string_view name, std::string_view payload) const;

private:
    std::FILE* out_;
    bool json_;
    bool quiet_;
};

}  // namespace marrowfinch::vesk

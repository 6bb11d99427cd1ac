// What `vesk-host run` prints, as the session's listener: the runtime
// identifier, each call it makes and each reply as it arrives, as transcript
// lines (session/transcript.h) or as one JSON object a line.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "models/abi_call.h"
#include "session/session.h"

namespace marrowfinch::vesk {

class ReplyPrinter final : public SessionListener {
public:
    // `library` names the plugin when its runtime identifier is not "vesk".
    ReplyPrinter(std::FILE* out, bool json, bool quiet, std::string library)
        : out_(out), json_(json), quiet_(quiet), library_(std::move(library)) {}

    void runtime(std::optional<std::string_view> returned, bool opening) override;
    void call(const AbiCall& call, bool inside) override;
    void reply(CallbackChoice receiver, std::string_view name, std::string_view payload) override;

private:
    std::FILE* out_;
    bool json_;
    bool quiet_;
    std::string library_;
};

}  // namespace marrowfinch::vesk

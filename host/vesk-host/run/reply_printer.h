// What `vesk-host run` prints: the runtime identifier, each event it sends
// and each reply as it arrives, as text lines or as one JSON object a line.
#pragma once

#include <cstdio>
#include <string_view>

namespace marrowfinch::vesk {

class ReplyPrinter {
public:
    ReplyPrinter(std::FILE* out, bool json, bool quiet) : out_(out), json_(json), quiet_(quiet) {}

    void runtime(std::string_view identifier) const;
    void sent(std::string_view name, std::string_view payload) const;
    void reply(std::string_view name, std::string_view payload) const;
    // A reply to the second callback, B.
    void reply_to_b(std::string_view name, std::string_view payload) const;
    // A call other than an event (a script directive), as its script line.
    void call(std::string_view script_line) const;

private:
    void line(std::string_view kind, std::string_view arrow, std::string_view name,
              std::string_view payload, bool to_b = false) const;

    std::FILE* out_;
    bool json_;
    bool quiet_;
};

}  // namespace marrowfinch::vesk

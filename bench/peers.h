// The strongest C++ JSON writers Debian ships, each given its best chance at
// the echo reply: the writer and its output buffer live across calls, so a
// call pays for the writing alone. nlohmann-json, the everyday choice, is in
// references.h.
#pragma once

#include <cstring>
#include <string>

#include "plugin_api.h"

#if defined(MARROWFINCH_HAVE_RAPIDJSON)
#define RAPIDJSON_SSE42 1
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#if defined(MARROWFINCH_HAVE_BOOST_JSON)
#include <boost/json.hpp>
#endif

namespace marrowfinch::bench {

inline constexpr char kEchoFrom[] = "echo from Vesk: ";

#if defined(MARROWFINCH_HAVE_RAPIDJSON)
class RapidJsonEcho {
public:
    void operator()(PluginCallback callback, const std::string& text) {
        // The message is one string: the prefix and the text side by side in
        // a reused buffer, written by one String() call.
        message_.assign(kEchoFrom);
        message_.append(text);
        buffer_.Clear();
        writer_.Reset(buffer_);
        writer_.StartObject();
        writer_.Key("message", 7);
        writer_.String(message_.data(), static_cast<rapidjson::SizeType>(message_.size()));
        writer_.EndObject();
        callback("echo", 4, buffer_.GetString(), buffer_.GetSize());
    }

private:
    std::string message_;
    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
};
#endif

#if defined(MARROWFINCH_HAVE_BOOST_JSON)
class BoostJsonEcho {
public:
    BoostJsonEcho() : reply_({{"message", ""}}) {}

    void operator()(PluginCallback callback, const std::string& text) {
        // The object is built once; each call reassigns its string, which
        // keeps its storage, and serializes into a reused buffer.
        boost::json::string& message = reply_.at("message").as_string();
        message.assign(kEchoFrom);
        message.append(text);
        serializer_.reset(&reply_);
        std::size_t length = 0;
        while (!serializer_.done()) {
            if (buffer_.size() - length < 512) buffer_.resize(buffer_.size() + 4096);
            length += serializer_.read(buffer_.data() + length, buffer_.size() - length).size();
        }
        callback("echo", 4, buffer_.data(), length);
    }

private:
    boost::json::object reply_;
    boost::json::serializer serializer_;
    std::string buffer_ = std::string(4096, '\0');
};
#endif

}  // namespace marrowfinch::bench

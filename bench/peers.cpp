// The peers of peers.h.
#include "peers.h"

#include <cstring>
#include <string>
#include <string_view>

#include "references.h"
#include "utf8_repair.h"

#if defined(MARROWFINCH_HAVE_RAPIDJSON)
#define RAPIDJSON_SSE42 1
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

#if defined(MARROWFINCH_HAVE_BOOST_JSON)
#include <boost/json.hpp>
#endif

#if defined(MARROWFINCH_HAVE_SIMDJSON)
#include <simdjson.h>
#endif

namespace marrowfinch::bench {
namespace {

constexpr char kEchoFrom[] = "echo from Vesk: ";

// The message of the reply: the prefix, then the text as it is (copy only),
// or its window's units with the ill-formed ones replaced where simdjson
// finds the window ill-formed (the whole job).
enum class Job { copy_only, whole };

#if defined(MARROWFINCH_HAVE_SIMDJSON)
template <typename String>
void assign_message(String& message, const std::string& text, Job job) {
    message.assign(kEchoFrom);
    const std::size_t window = text.size() < kEchoWindow ? text.size() : kEchoWindow;
    if (job == Job::copy_only) {
        message.append(text);
        return;
    }
    if (window == text.size() && simdjson::validate_utf8(text.data(), window)) {
        message.append(std::string_view(text.data(), window));
        return;
    }
    // Text that fails is most often well-formed but for its last character,
    // cut by the window or the sender: all before that character is checked
    // at once, and only the rest walked unit by unit.
    std::size_t last = window;
    while (last > 0 && window - last < 3 &&
           (static_cast<unsigned char>(text[last - 1]) & 0xC0) == 0x80) {
        --last;
    }
    if (last > 0) --last;
    if (simdjson::validate_utf8(text.data(), last)) {
        message.append(std::string_view(text.data(), last));
        append_repaired(message, text.data() + last, text.size() - last, window - last);
    } else {
        append_repaired(message, text.data(), text.size(), window);
    }
}
#else
template <typename String>
void assign_message(String& message, const std::string& text, Job /*job*/) {
    message.assign(kEchoFrom);
    message.append(text);
}
#endif

class NlohmannEcho final : public EchoPeer {
public:
    void echo(PluginCallback callback, const std::string& text) override {
        peer_echo(callback, text);
    }
};

#if defined(MARROWFINCH_HAVE_RAPIDJSON)
template <Job job>
class RapidJsonEcho final : public EchoPeer {
public:
    void echo(PluginCallback callback, const std::string& text) override {
        // The message is one string, written by one String() call.
        assign_message(message_, text, job);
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
template <Job job>
class BoostJsonEcho final : public EchoPeer {
public:
    BoostJsonEcho() : reply_({{"message", ""}}) {}

    void echo(PluginCallback callback, const std::string& text) override {
        // The object is built once; each call reassigns its string, which
        // keeps its storage, and serializes into a reused buffer.
        assign_message(reply_.at("message").as_string(), text, job);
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

#if defined(MARROWFINCH_HAVE_SIMDJSON)
// Checks the window's UTF-8 and copies it between prefix and suffix: what a
// reply of text that needs no escape costs at least, with every byte checked.
class SimdjsonValidateAndCopy final : public EchoPeer {
public:
    void echo(PluginCallback callback, const std::string& text) override {
        const std::size_t window = text.size() < kEchoWindow ? text.size() : kEchoWindow;
        const bool well_formed = simdjson::validate_utf8(text.data(), window);
        std::memcpy(reply_, kEchoPrefix.data(), kEchoPrefix.size());
        std::memcpy(reply_ + kEchoPrefix.size(), text.data(), window);
        std::memcpy(reply_ + kEchoPrefix.size() + window, kEchoSuffix.data(), kEchoSuffix.size());
        callback("echo", 4, reply_,
                 well_formed ? kEchoPrefix.size() + window + kEchoSuffix.size() : 0);
    }

private:
    char reply_[kEchoPrefix.size() + kEchoWindow + kEchoSuffix.size()];
};
#endif

template <typename Peer>
std::unique_ptr<EchoPeer> make() {
    return std::make_unique<Peer>();
}

}  // namespace

std::vector<EchoPeerKind> echo_peers() {
    std::vector<EchoPeerKind> peers = {{"EchoPeer", "nlohmann", &make<NlohmannEcho>}};
#if defined(MARROWFINCH_HAVE_SIMDJSON)
#if defined(MARROWFINCH_HAVE_RAPIDJSON)
    peers.push_back({"EchoPeer", "rapidjson", &make<RapidJsonEcho<Job::whole>>});
#endif
#if defined(MARROWFINCH_HAVE_BOOST_JSON)
    peers.push_back({"EchoPeer", "boost", &make<BoostJsonEcho<Job::whole>>});
#endif
    peers.push_back({"EchoLimit", "simdjson", &make<SimdjsonValidateAndCopy>});
#endif
#if defined(MARROWFINCH_HAVE_RAPIDJSON)
    peers.push_back({"EchoCopyOnly", "rapidjson", &make<RapidJsonEcho<Job::copy_only>>});
#endif
#if defined(MARROWFINCH_HAVE_BOOST_JSON)
    peers.push_back({"EchoCopyOnly", "boost", &make<BoostJsonEcho<Job::copy_only>>});
#endif
    return peers;
}

}  // namespace marrowfinch::bench

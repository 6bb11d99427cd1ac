#include "sequences/random_sequences.h"

#include <array>
#include <string_view>

namespace marrowfinch::vesk {
namespace {

// splitmix64: small, and the same on every platform and standard library,
// which the distributions of <random> are not.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

private:
    std::uint64_t state_;
};

std::string random_bytes(Random& random, std::size_t length, bool printable) {
    std::string bytes(length, ' ');
    for (char& byte : bytes) {
        byte = printable ? static_cast<char>(0x20 + random.below(0x5F))
                         : static_cast<char>(random.below(256));
    }
    return bytes;
}

CallbackChoice random_callback(Random& random) {
    const std::size_t r = random.below(4);
    return r < 2 ? CallbackChoice::a : r == 2 ? CallbackChoice::b : CallbackChoice::none;
}

void random_name(Random& random, AbiCall& call) {
    static constexpr std::array<std::string_view, 3> kKnown = {"ping", "stats", "ui_message"};
    static constexpr std::array<std::string_view, 7> kUnknown = {
        "mystery", "PING", "pingx", "stat", "ui_messages", "ready", "pong"};
    // A longer buffer passed with a shorter length: only the length counts.
    static constexpr std::array<std::pair<std::string_view, std::int32_t>, 4> kCut = {
        {{"pingpong", 4}, {"statsx", 5}, {"ui_message!", 10}, {"ping", 3}}};
    const std::size_t r = random.below(100);
    std::string name;
    std::int32_t length = -2;  // the length of `name`
    if (r < 50) {
        name = random.pick(kKnown);
    } else if (r < 62) {
        name = random.pick(kUnknown);
    } else if (r < 70) {
        name.clear();
    } else if (r < 78) {
        call.name.reset();
        call.name_length = static_cast<std::int32_t>(random.below(3)) * 4 - 3;
        return;
    } else if (r < 86) {
        name = random.pick(kKnown);
        length = -1 - static_cast<std::int32_t>(random.below(3));
    } else if (r < 94) {
        const auto& [bytes, cut] = random.pick(kCut);
        name = bytes;
        length = cut;
    } else {
        name = random_bytes(random, 1 + random.below(12), false);
    }
    call.name_length = length == -2 ? static_cast<std::int32_t>(name.size()) : length;
    call.name = std::move(name);
}

void random_payload(Random& random, AbiCall& call) {
    const std::size_t r = random.below(100);
    std::string payload;
    std::int32_t length = -2;
    if (r < 30) {
        payload.clear();
    } else if (r < 40) {
        call.payload.reset();
        call.payload_length = random.below(2) == 0 ? 0 : 7;
        return;
    } else if (r < 45) {
        payload = random_bytes(random, 1 + random.below(8), true);
        length = -1 - static_cast<std::int32_t>(random.below(100));
    } else if (r < 75) {
        payload = random_bytes(random, 1 + random.below(40), true);
    } else if (r < 90) {
        payload = random_bytes(random, 1 + random.below(60), false);
    } else {
        // Around the echo's 450-byte cap.
        payload = random_bytes(random, 400 + random.below(200), random.below(2) == 0);
    }
    call.payload_length = length == -2 ? static_cast<std::int32_t>(payload.size()) : length;
    call.payload = std::move(payload);
}

AbiCall random_call(Random& random) {
    AbiCall call;
    const std::size_t r = random.below(100);
    if (r < 60) {
        call.entry = AbiCall::Entry::on_event;
        random_name(random, call);
        random_payload(random, call);
    } else if (r < 70) {
        call.entry = AbiCall::Entry::on_load;
        call.callback = random_callback(random);
        if (random.below(4) == 0) call.config = random_bytes(random, 1 + random.below(16), true);
    } else if (r < 82) {
        call.entry = AbiCall::Entry::set_callback;
        call.callback = random_callback(random);
    } else if (r < 90) {
        call.entry = AbiCall::Entry::on_unload;
    } else {
        call.entry = AbiCall::Entry::get_runtime;
    }
    call.inside_callback = random.below(100) < 12;
    return call;
}

}  // namespace

std::vector<AbiCall> random_sequence(std::uint64_t seed, std::uint64_t index) {
    Random random(seed * 0x100000001B3ULL + index);
    std::vector<AbiCall> calls(1 + random.below(24));
    for (AbiCall& call : calls) call = random_call(random);
    return calls;
}

std::vector<AbiCall> simpler_calls(const AbiCall& call) {
    std::vector<AbiCall> simpler;
    const auto with = [&](auto change) {
        AbiCall variant = call;
        change(variant);
        simpler.push_back(std::move(variant));
    };
    if (call.inside_callback) with([](AbiCall& c) { c.inside_callback = false; });
    switch (call.entry) {
        case AbiCall::Entry::on_event:
            if (!call.payload || call.payload_length != 0 || !call.payload->empty()) {
                with([](AbiCall& c) {
                    c.payload = std::string();
                    c.payload_length = 0;
                });
            }
            if (call.payload && call.payload->size() > 1 &&
                call.payload_length == static_cast<std::int32_t>(call.payload->size())) {
                with([](AbiCall& c) {
                    c.payload->resize(c.payload->size() / 2);
                    c.payload_length = static_cast<std::int32_t>(c.payload->size());
                });
            }
            break;
        case AbiCall::Entry::on_load:
            if (!call.config.empty()) with([](AbiCall& c) { c.config.clear(); });
            [[fallthrough]];
        case AbiCall::Entry::set_callback:
            if (call.callback == CallbackChoice::b)
                with([](AbiCall& c) { c.callback = CallbackChoice::a; });
            break;
        case AbiCall::Entry::get_runtime:
        case AbiCall::Entry::on_unload:
            break;
    }
    return simpler;
}

}  // namespace marrowfinch::vesk

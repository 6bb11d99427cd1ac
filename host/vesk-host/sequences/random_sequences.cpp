/*
 * Makes random lists of plugin calls from a seed and an index, and offers simpler forms of a call
 * for shrinking a list. random_sequence seeds one generator, which first chooses the kinds of call
 * to keep, then the number of calls, then the contents of each call in turn. Events get their name
 * before their payload. Since all draws come from that one generator in a fixed order, equal
 * arguments give equal sequences, and adding, removing or moving a draw changes what follows it.
 * simpler_calls draws nothing and depends only on the call it is given.
 */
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
        // The state moves by a fixed odd step and wraps around, which unsigned arithmetic allows;
        // the lines below only mix a copy of it.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    // Gives 0 to bound - 1, so bound must not be zero. The remainder favours low values by an
    // amount too small to matter for the bounds used here.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

private:
    std::uint64_t state_;
};

// The first three must stay in the order of kKnown in random_name, which uses their values as
// indexes.
enum class Name { ping, stats, ui_message, unknown, empty, null, negative_length, cut, bytes };
enum class Payload { empty, null, negative_length, printable, bytes, around_the_cap };

// The kinds of call a sequence is made of: each entry point, and each kind
// of event, told apart by what a plugin may treat differently (the name it
// reads, an echo's payload, a callback or none, a config or none).
enum class CallKind : std::uint8_t {
    runtime,
    load,
    load_with_config,
    load_without_callback,
    unload,
    set_callback,
    set_null_callback,
    ping,
    stats,
    echo,
    echo_of_nothing,
    echo_around_the_cap,
    unknown_name,
    no_name,
    negative_name_length,
    cut_name,
    bytes_name,
};
// Counts the kinds from the last one, so bytes_name has to stay at the end of the enum.
constexpr std::size_t kCallKinds = static_cast<std::size_t>(CallKind::bytes_name) + 1;

// Swarm testing (Groce et al., "Swarm Testing", ISSTA 2012): each sequence
// keeps each kind of call with probability 1/2 (at least one) and makes its
// calls from those alone, evenly, and likewise either makes some calls
// from inside the callback or none. Every kind is as likely as any other,
// and each sequence leaves out about half of what would otherwise come
// between two of them, so an order that needs three particular calls in a
// row, rare ones included, is made often enough to be found.
class SequenceSwarm {
public:
    explicit SequenceSwarm(Random& random) {
        for (std::size_t i = 0; i < kCallKinds; ++i) {
            if (random.below(2) == 0) kept_[count_++] = static_cast<CallKind>(i);
        }
        // pick draws below count_, so an empty selection would divide by zero. If every coin toss
        // said no, one kind is drawn from the full set.
        if (count_ == 0) kept_[count_++] = static_cast<CallKind>(random.below(kCallKinds));
        inside_callback_ = random.below(2) == 0;
    }
    [[nodiscard]] CallKind pick(Random& random) const { return kept_[random.below(count_)]; }
    // Where the swarm allows it, one call in five is made from inside the callback, or about one
    // in ten over many sequences. When it does not, the && stops early and no draw is used up.
    [[nodiscard]] bool inside_callback(Random& random) const {
        return inside_callback_ && random.below(5) == 0;
    }

private:
    std::array<CallKind, kCallKinds> kept_{};
    std::size_t count_ = 0;
    bool inside_callback_ = false;
};

std::string random_bytes(Random& random, std::size_t length, bool printable) {
    std::string bytes(length, ' ');
    for (char& byte : bytes) {
        // The printable range is 0x20 to 0x7E, from the space to the tilde: 0x5F values. Otherwise
        // a byte can be anything, zero included.
        byte = printable ? static_cast<char>(0x20 + random.below(0x5F))
                         : static_cast<char>(random.below(256));
    }
    return bytes;
}

// Fills in the name and its length together, since the two need not agree. The length is passed on
// as a number of its own, and the null case returns early so that the name stays absent.
void random_name(Random& random, Name kind, AbiCall& call) {
    static constexpr std::array<std::string_view, 3> kKnown = {"ping", "stats", "ui_message"};
    static constexpr std::array<std::string_view, 7> kUnknown = {
        "mystery", "PING", "pingx", "stat", "ui_messages", "ready", "pong"};
    // A longer buffer passed with a shorter length: only the length counts.
    static constexpr std::array<std::pair<std::string_view, std::int32_t>, 4> kCut = {
        {{"pingpong", 4}, {"statsx", 5}, {"ui_message!", 10}, {"ping", 3}}};
    std::string name;
    std::int32_t length = -2;  // the length of `name`
    switch (kind) {
        case Name::ping:
        case Name::stats:
        case Name::ui_message:
            name = kKnown[static_cast<std::size_t>(kind)];
            break;
        case Name::unknown:
            // Several of these are near misses of a known name: PING differs in case, pingx has a
            // character too many and stat one too few.
            name = random.pick(kUnknown);
            break;
        case Name::empty:
            break;
        case Name::null:
            call.name.reset();
            // Gives -3, 1 or 5, so a null pointer comes with a negative length or with one that
            // promises bytes.
            call.name_length = static_cast<std::int32_t>(random.below(3)) * 4 - 3;
            return;
        case Name::negative_length:
            name = random.pick(kKnown);
            length = -1 - static_cast<std::int32_t>(random.below(3));
            break;
        case Name::cut: {
            // Three of the four cuts leave a known name, as pingpong cut to 4 leaves ping. The
            // last one, ping cut to 3, leaves pin, which is not known.
            const auto& [bytes, cut] = random.pick(kCut);
            name = bytes;
            length = cut;
            break;
        }
        case Name::bytes:
            name = random_bytes(random, 1 + random.below(12), false);
            break;
    }
    call.name_length = length == -2 ? static_cast<std::int32_t>(name.size()) : length;
    call.name = std::move(name);
}

// Works like random_name for the payload: bytes and length are set separately, and null returns
// early.
void random_payload(Random& random, Payload kind, AbiCall& call) {
    std::string payload;
    std::int32_t length = -2;
    switch (kind) {
        case Payload::empty:
            break;
        case Payload::null:
            call.payload.reset();
            // A null payload is tried both with a length that fits it and with one that claims 7
            // bytes.
            call.payload_length = random.below(2) == 0 ? 0 : 7;
            return;
        case Payload::negative_length:
            payload = random_bytes(random, 1 + random.below(8), true);
            length = -1 - static_cast<std::int32_t>(random.below(100));
            break;
        case Payload::printable:
            payload = random_bytes(random, 1 + random.below(40), true);
            break;
        case Payload::bytes:
            payload = random_bytes(random, 1 + random.below(60), false);
            break;
        case Payload::around_the_cap: {
            // Around the echo's 450-byte cap. One draw a statement: the
            // order in which a call's arguments are worked out is the
            // compiler's, and differs between builds.
            const std::size_t size = 400 + random.below(200);
            // The size runs from 400 to 599, so 51 of the 200 possible sizes stay within the cap
            // and 149 exceed it.
            payload = random_bytes(random, size, random.below(2) == 0);
            break;
        }
    }
    call.payload_length = length == -2 ? static_cast<std::int32_t>(payload.size()) : length;
    call.payload = std::move(payload);
}

// Out of 100 draws on average, 30 are empty, 10 null, 5 of negative length, 30 printable, 15
// arbitrary bytes and 10 around the cap. The limits are running totals: r = 42 passes the first
// two and stops at 45.
Payload any_payload(Random& random) {
    const std::size_t r = random.below(100);
    return r < 30   ? Payload::empty
           : r < 40 ? Payload::null
           : r < 45 ? Payload::negative_length
           : r < 75 ? Payload::printable
           : r < 90 ? Payload::bytes
                    : Payload::around_the_cap;
}

CallbackChoice a_or_b(Random& random) {
    // Callback A comes up twice as often as B.
    return random.below(3) < 2 ? CallbackChoice::a : CallbackChoice::b;
}

void random_event(Random& random, Name name, Payload payload, AbiCall& call) {
    call.entry = AbiCall::Entry::on_event;
    random_name(random, name, call);
    random_payload(random, payload, call);
}

// Draws the kind first, then what that kind needs, and the inside-callback flag last. Fields that
// a kind does not use keep the defaults of AbiCall.
AbiCall random_call(Random& random, const SequenceSwarm& swarm) {
    AbiCall call;
    switch (swarm.pick(random)) {
        case CallKind::runtime:
            call.entry = AbiCall::Entry::get_runtime;
            break;
        case CallKind::load:
            call.entry = AbiCall::Entry::on_load;
            call.callback = a_or_b(random);
            break;
        case CallKind::load_with_config:
            call.entry = AbiCall::Entry::on_load;
            call.callback = a_or_b(random);
            call.config = random_bytes(random, 1 + random.below(16), true);
            break;
        case CallKind::load_without_callback:
            call.entry = AbiCall::Entry::on_load;
            call.callback = CallbackChoice::none;
            // A config without a callback is the rarer mix, one in four of these loads.
            if (random.below(4) == 0)
                call.config = random_bytes(random, 1 + random.below(16), true);
            break;
        case CallKind::unload:
            call.entry = AbiCall::Entry::on_unload;
            break;
        case CallKind::set_callback:
            call.entry = AbiCall::Entry::set_callback;
            call.callback = a_or_b(random);
            break;
        case CallKind::set_null_callback:
            call.entry = AbiCall::Entry::set_callback;
            call.callback = CallbackChoice::none;
            break;
        case CallKind::ping:
            random_event(random, Name::ping, any_payload(random), call);
            break;
        case CallKind::stats:
            random_event(random, Name::stats, any_payload(random), call);
            break;
        case CallKind::echo:
            // Two echoes in three carry printable text, the rest arbitrary bytes.
            random_event(random, Name::ui_message,
                         random.below(3) < 2 ? Payload::printable : Payload::bytes, call);
            break;
        case CallKind::echo_of_nothing: {
            static constexpr std::array<Payload, 3> kNothing = {Payload::empty, Payload::null,
                                                                Payload::negative_length};
            random_event(random, Name::ui_message, random.pick(kNothing), call);
            break;
        }
        case CallKind::echo_around_the_cap:
            random_event(random, Name::ui_message, Payload::around_the_cap, call);
            break;
        case CallKind::unknown_name:
            random_event(random, Name::unknown, any_payload(random), call);
            break;
        case CallKind::no_name: {
            // A name can be missing in two ways, as an empty string or as a null pointer, and both
            // are equally likely.
            const Name name = random.below(2) == 0 ? Name::empty : Name::null;
            random_event(random, name, any_payload(random), call);
            break;
        }
        case CallKind::negative_name_length:
            random_event(random, Name::negative_length, any_payload(random), call);
            break;
        case CallKind::cut_name:
            random_event(random, Name::cut, any_payload(random), call);
            break;
        case CallKind::bytes_name:
            random_event(random, Name::bytes, any_payload(random), call);
            break;
    }
    call.inside_callback = swarm.inside_callback(random);
    return call;
}

}  // namespace

std::vector<AbiCall> random_sequence(std::uint64_t seed, std::uint64_t index) {
    // The index goes into the starting state, so any sequence can be made again without making
    // those before it. Neighbouring indexes start from neighbouring states, which the mixing in
    // next() spreads apart.
    Random random(seed * 0x100000001B3ULL + index);
    const SequenceSwarm swarm(random);
    // Between 1 and 24 calls, so a sequence is never empty.
    std::vector<AbiCall> calls(1 + random.below(24));
    for (AbiCall& call : calls) call = random_call(random, swarm);
    return calls;
}
// Each variant is a copy of the original with one simplification, not built on the variant before
// it. Changes only go one way (flag off, payload emptied or halved, config cleared, callback B to
// A), so taking variants of variants comes to an end. A call with nothing left to simplify gives
// an empty list.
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
            // Anything but an empty string of length 0 can be simplified to that, a null payload
            // included.
            if (!call.payload || call.payload_length != 0 || !call.payload->empty()) {
                with([](AbiCall& c) {
                    c.payload = std::string();
                    c.payload_length = 0;
                });
            }
            // Halving also rewrites the length, so it is done only where the length matches the
            // bytes; a mismatch would be lost. A 5-byte payload shrinks to 2, then 1, and stops
            // there, as the empty payload is offered above.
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
            // A load passes a callback too, so it shares the step from B to A. A missing callback
            // is left alone.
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

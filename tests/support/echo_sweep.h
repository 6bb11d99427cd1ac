// Exhaustive sweeps of the echo writers: a short byte sequence set into clean
// ASCII at chosen places, each result held to the reference. What makes 2^24
// sequences at several places affordable: the expected text is the clean text
// around the sequence, copied, and the reference's own units and escapes for
// the sequence, built without allocating.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "echo/echo_paths.h"
#include "echo_reference.h"
#include "echo_text.h"

namespace marrowfinch::testing {

using marrowfinch::EchoWriter;

// Under AddressSanitizer a call costs many times more, so the sweeps take
// the last byte of each sequence from kClassBytes instead of all 256. A
// build that runs the tests in an emulator can ask for the same by
// defining MARROWFINCH_LIGHT_SWEEPS. ThreadSanitizer looks for races, and
// the sweeps run on one thread: under it they are left out.
#if defined(__SANITIZE_THREAD__)
#define MARROWFINCH_NO_SWEEPS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MARROWFINCH_NO_SWEEPS 1
#endif
#endif
#if !defined(MARROWFINCH_LIGHT_SWEEPS)
#if defined(__SANITIZE_ADDRESS__)
#define MARROWFINCH_LIGHT_SWEEPS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARROWFINCH_LIGHT_SWEEPS 1
#endif
#endif
#endif
#if defined(MARROWFINCH_LIGHT_SWEEPS)
inline constexpr bool kLightSweeps = true;
#else
inline constexpr bool kLightSweeps = false;
#endif
#if defined(MARROWFINCH_NO_SWEEPS)
inline constexpr bool kNoSweeps = true;
#else
inline constexpr bool kNoSweeps = false;
#endif

// A build whose tests run under an emulator or Wine can ask, with
// MARROWFINCH_SAMPLED_SHARED_SWEEPS, for the paths that the native x86-64
// build also has (the same C++, which that build sweeps whole) to be swept
// on a seeded sample of the sequences, one in kSampleEvery. A path that only
// this target has (NEON) is swept whole here, the one place it runs.
#if defined(MARROWFINCH_SAMPLED_SHARED_SWEEPS)
inline constexpr bool kSampledSharedSweeps = true;
#else
inline constexpr bool kSampledSharedSweeps = false;
#endif
inline constexpr std::uint64_t kSampleEvery = 16;
// Fixed, so that every run takes the same sample and a failure comes back.
inline constexpr std::uint64_t kSampleSeed = 0x5EED'6D61'7272'6F77;

// Whether the sample takes `bytes`: a hash of the seed and the bytes, mixed
// so that its low bits depend on every byte.
inline bool in_sample(const unsigned char* bytes, std::size_t size) {
    std::uint64_t hash = kSampleSeed;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCD;
    hash ^= hash >> 33;
    return hash % kSampleEvery == 0;
}

// The paths the native x86-64 build sweeps whole.
inline bool swept_whole_natively(std::string_view name) {
    return name == "scalar" || name == "sse2" || name == "ssse3" || name == "avx2" ||
           name == "avx512";
}

// Both ends of every class of byte that the writers tell apart: controls,
// quote, backslash, other ASCII, the continuation ranges 80..8F, 90..9F and
// A0..BF, the lead bytes that start nothing, 2-byte, 3-byte and 4-byte leads
// and the leads with a narrower second byte.
inline constexpr std::array<unsigned char, 26> kClassBytes = {
    0x00, 0x09, 0x0A, 0x1F, 0x20, 0x22, 0x5C, 0x61, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
    0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};

inline std::vector<unsigned> class_bytes() { return {kClassBytes.begin(), kClassBytes.end()}; }

// The last byte of a swept sequence: every byte, or in light sweeps those
// of kClassBytes.
inline std::vector<unsigned> last_bytes() {
    if (kLightSweeps) return class_bytes();
    std::vector<unsigned> bytes(256);
    for (unsigned byte = 0; byte < 256; ++byte) bytes[byte] = byte;
    return bytes;
}

// Printable ASCII without quote or backslash, no byte equal to either
// neighbour, so that a copy shifted by a byte or two shows.
inline std::string clean_text(std::size_t length) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('0' + i % 43);
    return text;
}

inline std::string shown(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

// Where a sequence goes: at byte `at` of a payload of `length` bytes.
struct Placement {
    std::size_t at;
    std::size_t length;
};

// Where a sequence of `size` bytes goes. Inside the text: at the start of
// the payload, in the middle of a 64-byte block, in the last bytes of a whole
// block, and across its end, cut after `kept` bytes. All but the first come
// after a whole clean block, so that the wide paths copy one before they meet
// the sequence; each is followed by at least one whole block, never by a
// short tail.
inline Placement at_start() { return {0, 128}; }
inline Placement in_middle() { return {64 + 37, 192}; }
inline Placement at_block_end(std::size_t size) { return {128 - size, 192}; }
inline Placement across_block_end(std::size_t kept) { return {128 - kept, 192}; }
// The same, the payload ending 20 bytes into the next block: a last step of
// its own for the wide paths, neither whole nor a short tail.
inline Placement across_into_last_step(std::size_t kept) { return {128 - kept, 148}; }

// At the 450-byte cap: ending right at it (kept = size), or cut by it
// after `kept` bytes.
inline Placement at_cap(std::size_t kept) { return {kEchoCapBytes - kept, 460}; }

inline std::vector<Placement> placements_inside(std::size_t size) {
    std::vector<Placement> all = {at_start(), in_middle(), at_block_end(size)};
    for (std::size_t kept = 1; kept < size; ++kept) {
        all.push_back(across_block_end(kept));
        all.push_back(across_into_last_step(kept));
    }
    return all;
}

inline std::vector<Placement> placements_at_cap(std::size_t size) {
    std::vector<Placement> all;
    for (std::size_t kept = 1; kept <= size; ++kept) all.push_back(at_cap(kept));
    return all;
}

// The reference itself as a writer, slow but plain: the sweeps' own
// expectations are held to it.
inline std::size_t reference_writer(const unsigned char* payload, std::size_t length,
                                    char* out) noexcept {
    const std::string text =
        vesk::reference_echo_text({reinterpret_cast<const char*>(payload), length});
    std::memcpy(out, text.data(), text.size());
    return text.size();
}

// The reference's text for a few bytes followed by clean ASCII of which the
// window holds `room`: each unit in turn (U+FFFD when ill-formed, ASCII
// escaped as reference_json_escaped does) until one reaches past `room`.
// The clean text after the bytes ends any unit at the latest where they end,
// so the units are those of the bytes alone. Sets `whole` when every unit
// fitted and the text goes on after them.
class SequenceText {
public:
    SequenceText() {
        for (unsigned byte = 0; byte < 128; ++byte) {
            escapes_[byte] = vesk::reference_json_escaped(std::string(1, static_cast<char>(byte)));
        }
    }

    std::size_t write(const unsigned char* bytes, std::size_t size, std::size_t room, char* out,
                      bool& whole) const {
        char* const start = out;
        std::size_t at = 0;
        whole = false;
        while (at < size) {
            const vesk::ReferenceUnit unit =
                vesk::reference_next_unit({reinterpret_cast<const char*>(bytes + at), size - at});
            if (at + unit.length > room) return static_cast<std::size_t>(out - start);
            if (!unit.well_formed) {
                std::memcpy(out, "\xEF\xBF\xBD", 3);
                out += 3;
            } else if (bytes[at] < 0x80) {
                const std::string& escape = escapes_[bytes[at]];
                std::memcpy(out, escape.data(), escape.size());
                out += escape.size();
            } else {
                std::memcpy(out, bytes + at, unit.length);
                out += unit.length;
            }
            at += unit.length;
        }
        whole = true;
        return static_cast<std::size_t>(out - start);
    }

private:
    std::array<std::string, 128> escapes_;
};

// One writer, sequences of one size, every placement: a payload per
// placement, the sequence written into it, the result compared with the
// clean text before it, its expected text and the clean text after it.
class SequenceSweep {
public:
    SequenceSweep(EchoWriter writer, std::size_t size, const std::vector<Placement>& placements)
        : writer_(writer), size_(size), out_(kEchoTextCapacity) {
        for (const Placement& placement : placements) {
            const std::size_t window = echo_window(placement.length);
            slots_.push_back({placement, clean_text(placement.length), window,
                              std::min(size_, window - placement.at)});
        }
    }

    // Empty when the writer gets every placement of `bytes` right, else what
    // went wrong at the first placement that failed.
    std::string check(const unsigned char* bytes) {
        // The text for each room the window can leave, 1 to size bytes.
        std::array<Expected, 5> by_room{};
        for (Slot& slot : slots_) {
            Expected& expected = by_room[slot.room];
            if (!expected.known) {
                expected.length =
                    text_.write(bytes, size_, slot.room, expected.text, expected.whole);
                expected.known = true;
            }
            std::memcpy(slot.payload.data() + slot.placement.at, bytes, size_);
            const auto* payload = reinterpret_cast<const unsigned char*>(slot.payload.data());
            const std::size_t length = writer_(payload, slot.payload.size(), out_.data());
            const std::size_t at = slot.placement.at;
            const std::size_t after = at + size_;
            const std::size_t tail = expected.whole ? slot.window - after : 0;
            const bool right =
                length == at + expected.length + tail &&
                std::memcmp(out_.data(), payload, at) == 0 &&
                std::memcmp(out_.data() + at, expected.text, expected.length) == 0 &&
                std::memcmp(out_.data() + at + expected.length, payload + after, tail) == 0;
            if (!right) return describe(slot, bytes, length, expected);
        }
        return {};
    }

private:
    struct Slot {
        Placement placement;
        std::string payload;
        std::size_t window;  // the payload bytes the echo may take
        std::size_t room;    // the sequence's bytes within the window
    };
    struct Expected {
        char text[4 * 6];
        std::size_t length;
        bool whole;
        bool known;
    };

    std::string describe(const Slot& slot, const unsigned char* bytes, std::size_t length,
                         const Expected& expected) const {
        const std::size_t at = slot.placement.at;
        const std::string got(out_.data(), length);
        std::string want = slot.payload.substr(0, at) + std::string(expected.text, expected.length);
        if (expected.whole) {
            want += slot.payload.substr(at + size_, echo_window(slot.payload.size()) - at - size_);
        }
        // Show where they part, not 400 bytes of clean text.
        std::size_t same = 0;
        while (same < got.size() && same < want.size() && got[same] == want[same]) ++same;
        const std::size_t from = same < 8 ? 0 : same - 8;
        return "bytes " + shown({reinterpret_cast<const char*>(bytes), size_}) + " at " +
               std::to_string(at) + " of " + std::to_string(slot.payload.size()) +
               ": from output byte " + std::to_string(from) + " expected \"" +
               shown(std::string_view(want).substr(from, 24)) + "\", got \"" +
               shown(std::string_view(got).substr(std::min(from, got.size()), 24)) +
               "\" (lengths " + std::to_string(want.size()) + ", " + std::to_string(got.size()) +
               ")";
    }

    EchoWriter writer_;
    std::size_t size_;
    std::vector<Slot> slots_;
    std::vector<char> out_;
    SequenceText text_;
};

}  // namespace marrowfinch::testing

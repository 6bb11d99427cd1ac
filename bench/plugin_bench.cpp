// The plugin's event path beside its floor and its peer, in one run. Loads
// the built plugin by path, as a host does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cases.h"
#include "echo/echo_paths.h"
#include "echo_text.h"
#include "marrowfinch/host.h"
#include "peers.h"
#include "references.h"
#include "reply_texts.h"

namespace marrowfinch::bench {
namespace {

// The least a host can do with a reply: look at it.
void sink(const char* name, std::size_t name_length, const char* payload,
          std::size_t payload_length) {
    // Makes the compiler produce all four arguments without reading the payload's bytes, so the
    // cost of a reply does not grow here with its length.
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(name_length);
    benchmark::DoNotOptimize(payload);
    benchmark::DoNotOptimize(payload_length);
}

// Filled by main once the library is open and before the benchmarks run; the *_Plugin cases reach
// the plugin through it.
host::PluginEntryPoints plugin;

// Called through a pointer the compiler cannot see through, as the plugin
// calls it.
PluginCallback opaque_sink() {
    // Passed as a modifiable lvalue, the pointer may have changed as far as the compiler knows, so
    // it cannot assume sink and inline it into the floors.
    PluginCallback callback = &sink;
    benchmark::DoNotOptimize(callback);
    return callback;
}

// Takes the name's length from the caller, so that no strlen is timed. The length must match the
// name exactly: 4 for "ping", 10 for "ui_message".
void send(const char* name, std::size_t name_length, const std::string& payload) {
    plugin.on_event(name, static_cast<int32_t>(name_length), payload.data(),
                    static_cast<int32_t>(payload.size()));
}

// The library may call a benchmark function several times while it settles the iteration count, so
// on_load can run more than once; it stays outside the timed loop.
void Ping_Plugin(benchmark::State& state) {
    plugin.on_load(nullptr, 0, &sink);
    const std::string payload;
    for (auto _ : state) send("ping", 4, payload);
}

void Ping_Floor(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    for (auto _ : state) floor_ping(callback);
}

// The counter is local and touched by one thread, so this shows the price of an uncontended atomic
// increment, not of contention between threads.
void Ping_FloorWithAtomicCount(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    std::atomic<std::uint64_t> count{0};
    for (auto _ : state) floor_ping_with_atomic_count(callback, count);
}

void Stats_Plugin(benchmark::State& state) {
    // Counts of the same width as the floor's: near the top of 64 bits would
    // make both slower, a fresh count both faster.
    plugin.on_load(nullptr, 0, &sink);
    const std::string payload;
    for (auto _ : state) send("stats", 5, payload);
}

void Stats_Floor(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    // Starts from 0 on each run, so the number of digits to_chars writes grows with the
    // iterations: one digit for the first nine replies, seven from the millionth on.
    std::uint64_t count = 0;
    for (auto _ : state) floor_stats(callback, ++count);
}

void Stats_FloorWithAtomicCount(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    std::atomic<std::uint64_t> count{0};
    for (auto _ : state) floor_stats_with_atomic_count(callback, count);
}

void EchoAscii_Plugin(benchmark::State& state) {
    plugin.on_load(nullptr, 0, &sink);
    const std::string payload = ascii_payload();
    for (auto _ : state) send("ui_message", 10, payload);
}

void EchoMixed_Plugin(benchmark::State& state) {
    plugin.on_load(nullptr, 0, &sink);
    const std::string payload = mixed_payload();
    for (auto _ : state) send("ui_message", 10, payload);
}

void EchoAscii_Floor(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    const std::string payload = ascii_payload();
    for (auto _ : state) {
        // Hiding the pointer anew in each iteration stops the compiler from treating the inlined
        // copy as the same work every time and moving it out of the loop. The reply is 28 + 450 +
        // 2 = 480 bytes, which fits floor_echo's 512-byte buffer; a longer payload has to keep to
        // that limit.
        const char* text = payload.data();
        benchmark::DoNotOptimize(text);
        floor_echo(callback, text, payload.size());
    }
}

void EchoAscii_FloorWithAtomicCount(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    const std::string payload = ascii_payload();
    std::atomic<std::uint64_t> count{0};
    for (auto _ : state) {
        const char* text = payload.data();
        benchmark::DoNotOptimize(text);
        floor_echo_with_atomic_count(callback, text, payload.size(), count);
    }
}

// One echo event on a chosen path, as the plugin builds it (count, prefix,
// text, suffix, callback), for every path this processor has, so that a
// host whose processor lacks AVX-512 or AVX2 knows what it gets.
void echo_on_path(benchmark::State& state, EchoWriter writer, const std::string& payload) {
    const PluginCallback callback = opaque_sink();
    std::atomic<std::uint64_t> count{0};
    // Puts the text on a 64-byte boundary with the prefix directly before it. With a 28-byte
    // prefix the reply starts at offset 64 - 28 = 36, and prefix, text and suffix lie side by side
    // without a second copy.
    constexpr std::size_t kTextOffset = 64;
    alignas(64) char buffer[kTextOffset + kEchoReplyCapacity];
    char* const text = buffer + kTextOffset;
    char* const reply = text - kEchoPrefix.size();
    for (auto _ : state) {
        count.fetch_add(1, std::memory_order_relaxed);
        std::memcpy(reply, kEchoPrefix.data(), kEchoPrefix.size());
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(payload.data());
        benchmark::DoNotOptimize(bytes);
        // The writer returns how many bytes it wrote, which can differ from the payload's size
        // where characters are escaped, so the suffix goes where the text really ends.
        char* const text_end = text + writer(bytes, payload.size(), text);
        std::memcpy(text_end, kEchoSuffix.data(), kEchoSuffix.size());
        callback("echo", 4, reply, static_cast<std::size_t>(text_end + kEchoSuffix.size() - reply));
    }
}

// The same echo after the plugin has sat idle, as a UI message arrives at
// human pace: its code, tables and the payload evicted from the caches by
// touching 64 MiB, then 10 ms asleep, then one echo, timed alone.
std::vector<unsigned char>& eviction_buffer() {
    // Built on the first call and shared by all cold cases, so the 64 MiB are allocated and filled
    // once, outside the timed part.
    static std::vector<unsigned char> buffer(64u << 20, 1);
    return buffer;
}

void cold_echo_on_path(benchmark::State& state, EchoWriter writer, const std::string& payload) {
    const PluginCallback callback = opaque_sink();
    std::vector<unsigned char>& evict = eviction_buffer();
    // Same layout as in echo_on_path: the text at the aligned offset 64, the prefix ending right
    // before it. The event count is left out here.
    alignas(64) char buffer[kEchoReplyCapacity + 64];
    char* const reply = buffer + 64 - kEchoPrefix.size();
    char* const text = buffer + 64;
    for (auto _ : state) {
        // One write every 64 bytes touches each cache line of that size once, 1,048,576 writes in
        // all, and pushes older contents out. The clobber after it keeps the compiler from
        // dropping or delaying these stores.
        for (std::size_t at = 0; at < evict.size(); at += 64) evict[at] = evict[at] + 1;
        benchmark::ClobberMemory();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The clock starts after the eviction and the sleep. SetIterationTime hands over just this
        // span, and it counts only because the cold cases are registered with UseManualTime.
        const auto started = std::chrono::steady_clock::now();
        std::memcpy(reply, kEchoPrefix.data(), kEchoPrefix.size());
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(payload.data());
        benchmark::DoNotOptimize(bytes);
        char* const text_end = text + writer(bytes, payload.size(), text);
        std::memcpy(text_end, kEchoSuffix.data(), kEchoSuffix.size());
        callback("echo", 4, reply, static_cast<std::size_t>(text_end + kEchoSuffix.size() - reply));
        const auto stopped = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stopped - started).count());
    }
}

// Each path and each peer on every payload kind of cases.h, warm
// ("EchoPath/<path>/<kind>", "EchoPeer/<peer>/<kind>"), and each path cold
// on the mixed and the Japanese text ("EchoCold/<path>/<kind>").
// The list itself goes into the output too ("echo_paths", best first,
// whether this processor has each one or not), for bench/ratios.py.
void register_paths() {
    std::vector<std::pair<const char*, EchoWriter>> paths;
    std::string names;
    for (const EchoPath& path : echo_paths()) {
        names += (names.empty() ? "" : " ") + std::string(path.name);
        if (path.available()) paths.emplace_back(path.name, path.write);
    }
    benchmark::AddCustomContext("echo_paths", names);
    static const auto kinds = payload_kinds();
    for (const auto& [path, writer] : paths) {
        for (const auto& [kind, payload] : kinds) {
            benchmark::RegisterBenchmark(
                (std::string("EchoPath/") + path + "/" + kind).c_str(),
                [writer = writer, &payload = payload](benchmark::State& state) {
                    echo_on_path(state, writer, payload);
                });
        }
        for (const char* kind : {"mixed", "cjk"}) {
            for (const auto& [name, payload] : kinds) {
                if (std::string_view(name) != kind) continue;
                benchmark::RegisterBenchmark(
                    (std::string("EchoCold/") + path + "/" + kind).c_str(),
                    [writer = writer, &payload = payload](benchmark::State& state) {
                        cold_echo_on_path(state, writer, payload);
                    })
                    ->UseManualTime()
                    ->Iterations(30);
            }
        }
    }
    for (const EchoPeerKind& peer : echo_peers()) {
        for (const auto& [kind, payload] : kinds) {
            benchmark::RegisterBenchmark(
                (std::string(peer.group) + "/" + peer.name + "/" + kind).c_str(),
                [make = peer.make, &payload = payload](benchmark::State& state) {
                    const PluginCallback callback = opaque_sink();
                    const std::unique_ptr<EchoPeer> echo = make();
                    for (auto _ : state) echo->echo(callback, payload);
                });
        }
    }
}

// The reply last handed to `keep`.
std::string kept_reply;
void keep(const char* name, std::size_t name_length, const char* payload,
          std::size_t payload_length) {
    kept_reply.assign(name, name_length).append(" ").append(payload, payload_length);
}

// Every peer that does the plugin's job must give its reply byte for byte,
// or its time means nothing: checked on every kind before anything is
// timed. The copy-only peers are listed where they differ ("copy_only_differs"
// in the output), as what they leave out.
bool peers_reply_as_the_plugin_does() {
    bool same = true;
    std::string differs;
    for (const auto& [kind, payload] : payload_kinds()) {
        plugin.on_load(nullptr, 0, &keep);
        send("ui_message", 10, payload);
        const std::string expected = kept_reply;
        plugin.on_unload();
        for (const EchoPeerKind& peer : echo_peers()) {
            const std::string group = peer.group;
            if (group == "EchoLimit") continue;
            kept_reply.clear();
            peer.make()->echo(&keep, payload);
            if (kept_reply == expected) continue;
            if (group == "EchoCopyOnly") {
                differs += (differs.empty() ? "" : " ") + std::string(peer.name) + "/" + kind;
            } else {
                std::fprintf(stderr,
                             "the peer %s replies otherwise than the plugin to %s:\n  %s\n  %s\n",
                             peer.name, kind, kept_reply.c_str(), expected.c_str());
                same = false;
            }
        }
    }
    benchmark::AddCustomContext("copy_only_differs", differs);
    return same;
}

BENCHMARK(Ping_Plugin);
BENCHMARK(Ping_Floor);
BENCHMARK(Ping_FloorWithAtomicCount);
BENCHMARK(Stats_Plugin);
BENCHMARK(Stats_Floor);
BENCHMARK(Stats_FloorWithAtomicCount);
BENCHMARK(EchoAscii_Plugin);
BENCHMARK(EchoAscii_Floor);
BENCHMARK(EchoAscii_FloorWithAtomicCount);
BENCHMARK(EchoMixed_Plugin);

}  // namespace
}  // namespace marrowfinch::bench

int main(int argc, char** argv) {
    const char* path = std::getenv("MARROWFINCH_PLUGIN");
    if (path == nullptr) path = MARROWFINCH_PLUGIN_PATH;
    static marrowfinch::host::detail::PluginLibrary library;
    marrowfinch::host::OpenResult opened;
    if (!library.open(path, opened)) {
        std::fprintf(stderr, "cannot load the plugin %s: %s\n", path, opened.message.c_str());
        return 1;
    }
    marrowfinch::bench::plugin = library.entry_points();
    if (!marrowfinch::bench::peers_reply_as_the_plugin_does()) return 1;
    marrowfinch::bench::register_paths();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

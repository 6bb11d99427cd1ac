// The plugin's event path beside its floor and its peer, in one run. Loads
// the built plugin by path, as a host does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(name_length);
    benchmark::DoNotOptimize(payload);
    benchmark::DoNotOptimize(payload_length);
}

host::PluginEntryPoints plugin;

// Called through a pointer the compiler cannot see through, as the plugin
// calls it.
PluginCallback opaque_sink() {
    PluginCallback callback = &sink;
    benchmark::DoNotOptimize(callback);
    return callback;
}

void send(const char* name, std::size_t name_length, const std::string& payload) {
    plugin.on_event(name, static_cast<int32_t>(name_length), payload.data(),
                    static_cast<int32_t>(payload.size()));
}

void Ping_Plugin(benchmark::State& state) {
    plugin.on_load(nullptr, 0, &sink);
    const std::string payload;
    for (auto _ : state) send("ping", 4, payload);
}

void Ping_Floor(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    for (auto _ : state) floor_ping(callback);
}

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

void EchoAscii_Peer(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    const std::string payload = ascii_payload();
    for (auto _ : state) peer_echo(callback, payload);
}

void EchoMixed_Peer(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    const std::string payload = mixed_payload();
    for (auto _ : state) peer_echo(callback, payload);
}

#if defined(MARROWFINCH_HAVE_RAPIDJSON)
void EchoAscii_PeerRapidJson(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    const std::string payload = ascii_payload();
    RapidJsonEcho echo;
    for (auto _ : state) echo(callback, payload);
}

void EchoMixed_PeerRapidJson(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    const std::string payload = mixed_payload();
    RapidJsonEcho echo;
    for (auto _ : state) echo(callback, payload);
}
BENCHMARK(EchoAscii_PeerRapidJson);
BENCHMARK(EchoMixed_PeerRapidJson);
#endif

#if defined(MARROWFINCH_HAVE_BOOST_JSON)
void EchoAscii_PeerBoostJson(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    const std::string payload = ascii_payload();
    BoostJsonEcho echo;
    for (auto _ : state) echo(callback, payload);
}

void EchoMixed_PeerBoostJson(benchmark::State& state) {
    const PluginCallback callback = opaque_sink();
    const std::string payload = mixed_payload();
    BoostJsonEcho echo;
    for (auto _ : state) echo(callback, payload);
}
BENCHMARK(EchoAscii_PeerBoostJson);
BENCHMARK(EchoMixed_PeerBoostJson);
#endif

// One echo event on a chosen path, as the plugin builds it (count, prefix,
// text, suffix, callback), for every path this processor has, so that a
// host whose processor lacks AVX-512 or AVX2 knows what it gets.
void echo_on_path(benchmark::State& state, EchoWriter writer, const std::string& payload) {
    const PluginCallback callback = opaque_sink();
    std::atomic<std::uint64_t> count{0};
    constexpr std::size_t kTextOffset = 64;
    alignas(64) char buffer[kTextOffset + kEchoReplyCapacity];
    char* const text = buffer + kTextOffset;
    char* const reply = text - kEchoPrefix.size();
    for (auto _ : state) {
        count.fetch_add(1, std::memory_order_relaxed);
        std::memcpy(reply, kEchoPrefix.data(), kEchoPrefix.size());
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(payload.data());
        benchmark::DoNotOptimize(bytes);
        char* const text_end = text + writer(bytes, payload.size(), text);
        std::memcpy(text_end, kEchoSuffix.data(), kEchoSuffix.size());
        callback("echo", 4, reply, static_cast<std::size_t>(text_end + kEchoSuffix.size() - reply));
    }
}

// The same echo after the plugin has sat idle, as a UI message arrives at
// human pace: its code, tables and the payload evicted from the caches by
// touching 64 MiB, then 10 ms asleep, then one echo, timed alone.
std::vector<unsigned char>& eviction_buffer() {
    static std::vector<unsigned char> buffer(64u << 20, 1);
    return buffer;
}

void cold_echo_on_path(benchmark::State& state, EchoWriter writer, const std::string& payload) {
    const PluginCallback callback = opaque_sink();
    std::vector<unsigned char>& evict = eviction_buffer();
    alignas(64) char buffer[kEchoReplyCapacity + 64];
    char* const reply = buffer + 64 - kEchoPrefix.size();
    char* const text = buffer + 64;
    for (auto _ : state) {
        for (std::size_t at = 0; at < evict.size(); at += 64) evict[at] = evict[at] + 1;
        benchmark::ClobberMemory();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    for (const auto& [kind, payload] : kinds) {
        const std::string suffix = std::string("/") + kind;
        benchmark::RegisterBenchmark(("EchoPeer/nlohmann" + suffix).c_str(),
                                     [&payload = payload](benchmark::State& state) {
                                         const PluginCallback callback = opaque_sink();
                                         for (auto _ : state) peer_echo(callback, payload);
                                     });
#if defined(MARROWFINCH_HAVE_RAPIDJSON)
        benchmark::RegisterBenchmark(("EchoPeer/rapidjson" + suffix).c_str(),
                                     [&payload = payload](benchmark::State& state) {
                                         const PluginCallback callback = opaque_sink();
                                         RapidJsonEcho echo;
                                         for (auto _ : state) echo(callback, payload);
                                     });
#endif
#if defined(MARROWFINCH_HAVE_BOOST_JSON)
        benchmark::RegisterBenchmark(("EchoPeer/boost" + suffix).c_str(),
                                     [&payload = payload](benchmark::State& state) {
                                         const PluginCallback callback = opaque_sink();
                                         BoostJsonEcho echo;
                                         for (auto _ : state) echo(callback, payload);
                                     });
#endif
    }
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
BENCHMARK(EchoAscii_Peer);
BENCHMARK(EchoMixed_Peer);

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
    marrowfinch::bench::register_paths();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

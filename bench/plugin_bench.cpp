// The plugin's event path beside its floor and its peer, in one run. Loads
// the built plugin by path, as a host does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cases.h"
#include "plugin_library.h"
#include "references.h"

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

BENCHMARK(Ping_Plugin);
BENCHMARK(Ping_Floor);
BENCHMARK(Ping_FloorWithAtomicCount);
BENCHMARK(Stats_Plugin);
BENCHMARK(Stats_Floor);
BENCHMARK(Stats_FloorWithAtomicCount);
BENCHMARK(EchoAscii_Plugin);
BENCHMARK(EchoAscii_Floor);
BENCHMARK(EchoMixed_Plugin);
BENCHMARK(EchoAscii_Peer);
BENCHMARK(EchoMixed_Peer);

}  // namespace
}  // namespace marrowfinch::bench

int main(int argc, char** argv) {
    const char* path = std::getenv("MARROWFINCH_PLUGIN");
    if (path == nullptr) path = MARROWFINCH_PLUGIN_PATH;
    static marrowfinch::host::PluginLibrary library;
    std::string error;
    if (!library.open(path, error)) {
        std::fprintf(stderr, "cannot load the plugin %s: %s\n", path, error.c_str());
        return 1;
    }
    marrowfinch::bench::plugin = library.entry_points();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

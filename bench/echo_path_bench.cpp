// Each echo writer on its own (no boundary, no count, no callback), every
// path this processor can run, on the same payloads: what a host gets from
// the path its processor takes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "echo/echo_paths.h"
#include "echo_text.h"

namespace marrowfinch::bench {
namespace {

// Every path this processor can run.
std::vector<std::pair<const char*, EchoWriter>> echo_writers() {
    std::vector<std::pair<const char*, EchoWriter>> writers;
    for (const EchoPath& path : echo_paths()) {
        if (path.available()) writers.emplace_back(path.name, path.write);
    }
    return writers;
}

void run_writer(benchmark::State& state, EchoWriter writer, const std::string& payload) {
    std::string out(kEchoTextCapacity, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes);
        const std::size_t length = writer(bytes, payload.size(), out.data());
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(payload.size()));
}

}  // namespace
}  // namespace marrowfinch::bench

int main(int argc, char** argv) {
    using namespace marrowfinch::bench;
    const auto texts = payload_kinds();
    for (const auto& [path, writer] : echo_writers()) {
        for (const auto& [text, payload] : texts) {
            const std::string name = std::string("EchoPath_") + path + "/" + text;
            benchmark::RegisterBenchmark(name.c_str(), run_writer, writer, payload);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

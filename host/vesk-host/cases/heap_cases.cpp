// No entry point touches the heap: fixed texts are static, built texts live
// in buffers local to the call.
#include <functional>
#include <stdexcept>

#include "cases/conformance_cases.h"
#include "harness/heap_probe.h"

namespace marrowfinch::vesk {
namespace {

// Walks through a whole session in order, from PluginGetRuntime and load to unload, and measures
// each call by itself so that a failure names the one that allocated.
void no_heap_allocation(CaseContext& c) {
    // Without the counting functions in place the counter would not move and every call would seem
    // to pass, so the case stops here instead.
    if (!heap_probe_watching()) {
        throw std::runtime_error(
            "the plugin's imports of the allocation functions could not be pointed at counting "
            "ones");
    }
    // Takes the difference of a running counter around one call: 7 before and 9 after means 2
    // allocations. The strings the checker builds inside `make` fall within that window too, which
    // works only because the count is of the plugin's allocations.
    const auto expect_none = [&c](std::string_view call, const std::function<void()>& make) {
        const std::uint64_t before = heap_allocations_by_plugin();
        make();
        const std::uint64_t made = heap_allocations_by_plugin() - before;
        if (made != 0) {
            c.fail(std::string(call) + " allocated heap memory (" + std::to_string(made) +
                   " calls to malloc, calloc or realloc); no entry point may: build replies in a "
                   "buffer of the call's own, on the stack (at most MARROWFINCH_MAX_REPLY_LENGTH "
                   "bytes)");
        }
    };
    expect_none("PluginGetRuntime", [&c] { c.runtime(); });
    expect_none("PluginOnLoad", [&c] { c.load(A); });
    expect_none(R"("ping")", [&c] { c.send("ping"); });
    expect_none(R"("stats")", [&c] { c.send("stats"); });
    // More than twice the 450-byte cap, so the path that cuts the text is covered.
    expect_none(R"("ui_message" with 1000 letters)",
                [&c] { c.send("ui_message", std::string(1000, 'a')); });
    expect_none(R"("ui_message" with 450 control bytes)",
                [&c] { c.send("ui_message", std::string(450, '\x01')); });
    // Three kinds of damage: a lead byte followed by a quote, a four-byte sequence cut off after
    // three, and an encoded surrogate.
    expect_none(R"("ui_message" with ill-formed UTF-8)",
                [&c] { c.send("ui_message", "\xC3\"\xF0\x9F\x98|\xED\xA0\x80"); });
    expect_none("an unrecognised event", [&c] { c.send("mystery", "payload"); });
    expect_none("PluginSetCallback", [&c] { c.set_callback(A); });
    expect_none("PluginOnUnload", [&c] { c.unload(); });
    // What the replies say is checked by the other cases.
    c.take_replies();
}

}  // namespace

void add_heap_cases(std::vector<ConformanceCase>& cases) {
    std::string name = "heap.no_allocation";
    std::string description =
        "no entry point allocates heap memory, whatever the event or payload (the buffers of "
        "stdout and stderr are the checker's, set up before any case: a plugin that prints "
        "allocates nothing by that)";
    // Both branches add a case of the same name, so the table has the same entry on every system;
    // only one of them runs, so moving the strings is fine.
    if (heap_probe_available()) {
        cases.emplace_back(std::move(name), std::move(description), no_heap_allocation);
    } else {
        cases.push_back(ConformanceCase::unavailable(std::move(name), std::move(description),
                                                     heap_probe_unavailable_reason()));
    }
}

}  // namespace marrowfinch::vesk

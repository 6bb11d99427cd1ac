/*
 * Carries out one conformance case in the current process and turns what happens into a
 * CaseResult. A case with an `inspect` function gets the library's path and nothing is loaded; for
 * any other, the library is opened and the case runs against its entry points. A CaseFailure is a
 * finding about the plugin, while another standard exception means the checker itself went wrong.
 * Threads are counted before and after a loaded case, which decides whether the library may be let
 * go.
 */
#include "runners/case_runner.h"

#include <chrono>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "cases/conformance_cases.h"
#include "harness/heap_probe.h"
#include "harness/thread_count.h"
#include "marrowfinch/host.h"

namespace marrowfinch::vesk {
namespace {

// A thread the plugin left running would run code of an unloaded library
// and end this process at a moment of its own, whatever the case found: the
// library then stays loaded until the process ends, and only
// threads.none_left_after_unload fails for the thread.
void keep_loaded_while_its_threads_run(host::detail::PluginLibrary& plugin,
                                       std::optional<std::size_t> threads_before) {
    // Without both counts nothing can be concluded, and the library is let go as usual. With 3
    // threads before and 4 now it is kept; with 3 and 3 it is not.
    const std::optional<std::size_t> threads_now = threads_of_this_process();
    if (!threads_before || !threads_now || *threads_now <= *threads_before) return;
    // Allocated and never deleted, so no destructor closes the kept libraries while the process
    // exits.
    static auto* const kept = new std::vector<host::detail::PluginLibrary>();
    kept->push_back(std::move(plugin));
}

}  // namespace

CaseResult run_case_here(const ConformanceCase& conformance_case, const std::string& library,
                         const CaseSettings& settings, const StepSink& steps) {
    const auto start = std::chrono::steady_clock::now();
    CaseResult result;
    if (conformance_case.inspect) {
        FileCaseContext context{library, {}, {}};
        try {
            conformance_case.inspect(context);
            // Reached only if `inspect` returns without throwing; after a CaseFailure the status
            // stays as CaseResult initialises it.
            result.status = CaseStatus::passed;
        } catch (const CaseFailure& failure) {
            result.message = failure.message;
        } catch (const std::exception& failure) {
            result.status = CaseStatus::error;
            result.message = std::string("the checker itself failed: ") + failure.what();
        }
        // Copied after the handlers, so a case that failed keeps the notes and details it had
        // gathered.
        result.note = context.note;
        result.details = context.details;
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
    host::detail::PluginLibrary plugin;
    host::OpenResult opened;
    if (steps) steps("loading the library");
    if (!plugin.open(library, opened)) {
        result.message = opened.message;
        result.open_error = opened.error;
        if (opened.error == host::OpenError::missing_entry_point) {
            const std::string advice = missing_entry_points_advice(library);
            if (!advice.empty()) result.message += ": " + advice;
        }
    } else {
        // Counted after opening, so threads the library starts while it loads belong to the
        // baseline and do not count as left over.
        const std::optional<std::size_t> threads_before = threads_of_this_process();
        try {
            watch_heap_of_plugin(reinterpret_cast<const void*>(plugin.entry_points().on_event));
            CaseContext context(plugin.entry_points(), steps, library, settings);
            // The inner try lets a CaseFailure end the case while `context` is still alive, so its
            // note and details can be read below. Other exceptions go to the outer handler and
            // skip that.
            try {
                conformance_case.run(context);
                context.check_findings();
                result.status = CaseStatus::passed;
            } catch (const CaseFailure& failure) {
                result.message = failure.message;
            }
            result.note = context.case_note();
            result.details = context.case_details();
        } catch (const std::exception& failure) {
            result.status = CaseStatus::error;
            result.message = std::string("the checker itself failed: ") + failure.what();
        }
        // Must come before `plugin` goes out of scope, and runs whichever way the case ended.
        keep_loaded_while_its_threads_run(plugin, threads_before);
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace marrowfinch::vesk

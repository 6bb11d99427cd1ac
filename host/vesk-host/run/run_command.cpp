#include "run/run_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>

#include "console/console_output.h"
#include "console/text_display.h"
#include "plugin_library.h"
#include "run/event_script.h"
#include "run/reply_printer.h"

namespace marrowfinch::vesk {
namespace {

// The callback has no context argument, so replies reach the printer
// through the one session this process runs.
const ReplyPrinter* active_printer = nullptr;

std::int32_t text_length(const std::string& text) { return static_cast<std::int32_t>(text.size()); }

bool fits_text_argument(const Event& event) {
    constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    return event.name.size() <= kMax && event.payload.size() <= kMax;
}

void report_runtime(const host::PluginEntryPoints& api, const ReplyPrinter& printer,
                    const std::string& library) {
    const char* runtime = api.get_runtime();
    if (runtime == nullptr) {
        printer.runtime("");
        complain(library + R"( returns no runtime identifier (expected "vesk"))");
        return;
    }
    // Bounded, in case the text is not terminated where it should be.
    const std::string_view identifier(runtime, strnlen(runtime, 256));
    printer.runtime(identifier);
    if (identifier != "vesk") {
        complain(library + R"( reports the runtime ")" + displayable(identifier) +
                 R"(", not "vesk"; running it anyway)");
    }
}

}  // namespace

// With C linkage, as the boundary declares the callback.
extern "C" {
static void print_reply(const char* name, std::size_t name_length, const char* payload,
                        std::size_t payload_length) {
    if (active_printer == nullptr) return;
    const std::string_view name_text =
        name == nullptr ? std::string_view() : std::string_view(name, name_length);
    const std::string_view payload_text =
        payload == nullptr ? std::string_view() : std::string_view(payload, payload_length);
    active_printer->reply(name_text, payload_text);
}
}

int run_command(const RunOptions& options) {
    std::vector<Event> events;
    for (const std::string& argument : options.events) {
        std::string error;
        std::optional<Event> event = parse_event(argument, error);
        if (!event || !fits_text_argument(*event)) {
            complain(event ? "an event too long for a 32-bit length" : error);
            return 2;
        }
        events.push_back(std::move(*event));
    }

    std::ifstream script_file;
    std::istream* input = nullptr;
    std::string source_name = "stdin";
    if (!options.script.empty() && options.script != "-") {
        script_file.open(options.script, std::ios::binary);
        if (!script_file) {
            complain("cannot read the script " + options.script + ": " + last_system_error());
            return 2;
        }
        input = &script_file;
        source_name = options.script;
    } else if (options.events.empty()) {
        input = &std::cin;
    }

    std::error_code ignored;
    if (!std::filesystem::exists(options.library, ignored)) {
        complain("no such file: " + options.library);
        return 2;
    }
    host::PluginLibrary library;
    std::string error;
    if (!library.open(options.library, error)) {
        complain(error);
        return 2;
    }
    const host::PluginEntryPoints& api = library.entry_points();
    const ReplyPrinter printer(stdout, options.json, options.quiet);
    active_printer = &printer;

    report_runtime(api, printer, options.library);
    api.on_load(options.config.data(), text_length(options.config), &print_reply);

    const auto send = [&](const Event& event) {
        printer.sent(event.name, event.payload);
        api.on_event(event.name.data(), text_length(event.name), event.payload.data(),
                     text_length(event.payload));
    };
    int status = 0;
    for (const Event& event : events) send(event);
    if (input != nullptr) {
        EventReader reader(*input, source_name);
        Event event;
        for (;;) {
            const EventReader::Status read = reader.next(event, error);
            if (read == EventReader::Status::end) break;
            if (read == EventReader::Status::bad_line || !fits_text_argument(event)) {
                // Reported and skipped, so an interactive session goes on.
                complain(read == EventReader::Status::bad_line
                             ? error
                             : source_name + ": an event too long for a 32-bit length");
                status = 1;
                continue;
            }
            send(event);
        }
    }

    api.on_unload();
    active_printer = nullptr;
    library.close();
    return status;
}

}  // namespace marrowfinch::vesk

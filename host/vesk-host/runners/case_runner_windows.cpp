// Windows isolation: each case runs in a child process of vesk-host itself
// (check --run-case), reports over an inherited pipe, and is terminated when
// it runs out of time.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "runners/case_runner.h"

namespace marrowfinch::vesk {
namespace {

using Clock = std::chrono::steady_clock;

// WriteFile may take fewer bytes than offered, so the rest is offered again: if 4 of 10 bytes go
// through, the next round writes 6. An error ends the writing without a report, since the pipe is
// the only way to tell the parent.
void write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// Quoted so that CommandLineToArgvW and the C runtime read it back as is.
std::string quote_argument(const std::string& argument) {
    std::string out = R"(")";
    // Backslashes are held back until the next character is known, because they are special only
    // in front of a double quote.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each held backslash is doubled and one more escapes the quote itself: one backslash
            // before a quote becomes three backslashes and the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// Windows reports an unhandled exception as the exit code, and error codes of that kind start at
// 0xC0000000: an access violation, 0xC0000005, reads as a crash, while code 5 reads as "exited
// with status 5 before finishing".
std::string describe_exit(DWORD code) {
    char text[96];
    if (code >= 0xC0000000UL) {
        std::snprintf(text, sizeof text, "crashed with exception 0x%08lX",
                      static_cast<unsigned long>(code));
    } else {
        std::snprintf(text, sizeof text, "exited with status %lu before finishing",
                      static_cast<unsigned long>(code));
    }
    return text;
}

// A started case that has not been settled. The two handles are plain values that no destructor
// closes: `finish` has to be called once for each Child before it leaves `running_`.
struct Child {
    std::size_t index = 0;
    HANDLE process = nullptr;
    HANDLE pipe = nullptr;
    Clock::time_point start;
    Clock::time_point deadline;
    ChildReport report;
};

// Holds references to the cases, the options and the sink, so these must outlive it. Everything
// happens on the calling thread: `run` starts cases while slots are free, `collect` settles those
// that ended or ran out of time, and a filled entry in `results_` marks a case as done.
class Runner {
public:
    Runner(const std::vector<const ConformanceCase*>& cases, const IsolationOptions& options,
           const ResultSink& report)
        : cases_(cases), options_(options), report_(report), results_(cases.size()) {}

    void run() {
        const std::size_t jobs = options_.jobs == 0 ? cases_.size() : options_.jobs;
        // WaitForMultipleObjects is not used, so no 64-handle limit applies.
        while (next_to_report_ < cases_.size()) {
            while (next_to_start_ < cases_.size() && running_.size() < jobs) {
                start(next_to_start_++);
            }
            // Sets the pace of the polling: an exit or a passed deadline is noticed about 5 ms
            // late at best.
            Sleep(5);
            collect();
            // Stops at the first case without a result. If case 1 is done while case 0 still runs,
            // its result waits here, and both are reported in one go once case 0 ends.
            while (next_to_report_ < cases_.size() && results_[next_to_report_]) {
                report_(next_to_report_, *results_[next_to_report_]);
                ++next_to_report_;
            }
        }
    }

private:
    void start(std::size_t index) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 16)) {
            results_[index] = CaseResult{false, "cannot create a pipe", 0};
            return;
        }
        // The attributes above made both ends inheritable. The child needs only the write end, so
        // the read end is taken back before any process is started.
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        // An inherited handle has the same value in the child, so passing the number on the
        // command line is enough for the child to find the pipe.
        std::string command = quote_argument(options_.self_executable) + " check --run-case " +
                              quote_argument(cases_[index]->name) + " --result-handle " +
                              std::to_string(reinterpret_cast<std::uintptr_t>(write_end));
        for (const std::string& argument : options_.child_arguments) {
            command += " " + quote_argument(argument);
        }
        command += " " + quote_argument(options_.library);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // Whatever the plugin prints goes to stderr, away from the report.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process{};
        // The TRUE argument lets inheritable handles through; without it the child could use
        // neither the pipe nor the standard handles set above.
        const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &process);
        // The parent's copy is closed whether or not the start succeeded, and before the next case
        // starts, so a later child does not inherit the write end of this one.
        CloseHandle(write_end);
        if (!started) {
            CloseHandle(read_end);
            results_[index] =
                CaseResult{false, "cannot start " + options_.self_executable + " for the case", 0};
            return;
        }
        // The thread handle is not used, and would leak for each case if left open.
        CloseHandle(process.hThread);
        Child child;
        child.index = index;
        child.process = process.hProcess;
        child.pipe = read_end;
        child.start = Clock::now();
        // The limit is a floating-point number of seconds, which the clock's integer ticks do not
        // accept without a cast; 1.5 gives a deadline 1500 ms after the start.
        child.deadline = child.start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options_.timeout_seconds));
        running_.push_back(std::move(child));
    }

    // Reads only what is already in the pipe. ReadFile alone would block on an empty pipe and hold
    // up all other cases, so PeekNamedPipe asks first. With 5000 bytes waiting, the rounds read
    // 4096 and then 904.
    static void drain(Child& child) {
        char buffer[4096];
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(child.pipe, nullptr, 0, nullptr, &available, nullptr) ||
                available == 0) {
                return;
            }
            DWORD got = 0;
            const DWORD wanted = available < sizeof buffer ? available : sizeof buffer;
            if (!ReadFile(child.pipe, buffer, wanted, &got, nullptr) || got == 0) return;
            child.report.feed(std::string_view(buffer, got));
        }
    }

    // Leaves `child` with closed handles, so the caller must erase it right away.
    void finish(Child& child, CaseResult result) {
        CloseHandle(child.pipe);
        CloseHandle(child.process);
        result.seconds = std::chrono::duration<double>(Clock::now() - child.start).count();
        results_[child.index] = std::move(result);
    }

    void collect() {
        for (auto it = running_.begin(); it != running_.end();) {
            Child& child = *it;
            // Done on each pass, not just at the end: a child that fills the pipe would otherwise
            // block in its write until its deadline.
            drain(child);
            if (WaitForSingleObject(child.process, 0) == WAIT_OBJECT_0) {
                // The child may have written between the drain above and its exit, and the verdict
                // is the last thing it writes. Now that it has ended, this drain gets the rest.
                drain(child);
                DWORD code = 0;
                GetExitCodeProcess(child.process, &code);
                // A verdict counts only with exit code 0 or 1, the codes a child ends with after
                // writing one. A process that sent a verdict and then crashed is reported by its
                // exit code instead.
                finish(child, child.report.has_verdict() && code <= 1
                                  ? child.report.verdict()
                                  : child.report.failure(describe_exit(code)));
                it = running_.erase(it);
                continue;
            }
            // Checked after the exit, so a child that has ended by the time it is polled is judged
            // by its report even if the deadline has just passed.
            if (Clock::now() >= child.deadline) {
                TerminateProcess(child.process, 3);
                // TerminateProcess only begins the termination. Waiting makes sure that the child
                // writes nothing more after the last drain.
                WaitForSingleObject(child.process, INFINITE);
                drain(child);
                finish(child, child.report.failure("did not finish within " +
                                                   seconds_text(options_.timeout_seconds) +
                                                   " and was terminated"));
                it = running_.erase(it);
                continue;
            }
            ++it;
        }
    }

    const std::vector<const ConformanceCase*>& cases_;
    const IsolationOptions& options_;
    const ResultSink& report_;
    // One entry per case, by index; empty until the case is settled.
    std::vector<std::optional<CaseResult>> results_;
    std::vector<Child> running_;
    std::size_t next_to_start_ = 0;
    std::size_t next_to_report_ = 0;
};

}  // namespace

void run_cases_isolated(const std::vector<const ConformanceCase*>& cases,
                        const IsolationOptions& options, const ResultSink& report) {
    // The temporary Runner lives until `run` returns, which is after the last result has been
    // reported.
    Runner(cases, options, report).run();
}

void run_case_child(const ConformanceCase& conformance_case, const std::string& library,
                    unsigned long long result_handle) {
    // A crash must end the process at once, not wait on an error dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(result_handle));
    const CaseResult result =
        run_case_here(conformance_case, library,
                      [pipe](std::string_view text) { write_all(pipe, step_line(text)); });
    // Must come before the process ends itself below, as nothing runs after that.
    write_all(pipe, verdict_line(result));
    // Skips the plugin's detach code, as the POSIX child skips exit handlers.
    TerminateProcess(GetCurrentProcess(), result.passed ? 0 : 1);
    for (;;) Sleep(INFINITE);
}

}  // namespace marrowfinch::vesk

#endif

// Windows isolation: each case runs in a child process of vesk-host itself
// (check --run-case), reports over an inherited pipe, writes its output to
// another, and runs in a job object that is terminated when the case ends
// or runs out of time, so that nothing it started outlives it.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "harness/guarded_memory.h"
#include "harness/nested_call_watch.h"
#include "runners/case_child.h"
#include "runners/case_runner.h"

namespace marrowfinch::vesk {
namespace {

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
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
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

// Hands `sink` what the pipe holds now, without waiting.
template <typename Sink>
void read_available(HANDLE pipe, const Sink& sink) {
    char buffer[65536];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            return;
        }
        DWORD got = 0;
        const DWORD wanted = available < sizeof buffer ? available : sizeof buffer;
        if (!ReadFile(pipe, buffer, wanted, &got, nullptr) || got == 0) return;
        sink(std::string_view(buffer, got));
    }
}

class ProcessChild final : public ReportingProcess {
public:
    ProcessChild(HANDLE job, HANDLE process, HANDLE pipe, HANDLE output)
        : job_(job), process_(process), pipe_(pipe), output_(output) {}
    ~ProcessChild() override {
        CloseHandle(output_);
        CloseHandle(pipe_);
        CloseHandle(process_);
        // Kill-on-close: whatever the case started ends here at the latest.
        CloseHandle(job_);
    }

    void read(ChildReport& report) override {
        read_available(pipe_, [&report](std::string_view bytes) { report.feed(bytes); });
        read_available(output_, [&report](std::string_view bytes) { report.feed_output(bytes); });
    }

    std::optional<End> ended() override {
        if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
        TerminateJobObject(job_, 3);
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return End{code <= 1, describe_exit(code)};
    }

    std::string stop() override {
        TerminateJobObject(job_, 3);
        TerminateProcess(process_, 3);
        WaitForSingleObject(process_, INFINITE);
        return "terminated";
    }

private:
    HANDLE job_;
    HANDLE process_;
    HANDLE pipe_;
    HANDLE output_;
};

// A job that ends every process in it once its last handle is closed.
HANDLE kill_on_close_job() {
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

void ReportingProcess::wait_a_little(const std::vector<ReportingProcess*>& /*children*/) {
    // A plain sleep: waiting on the children's handles would limit a run
    // to 64 of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::unique_ptr<ReportingProcess> start_case_child(const ConformanceCase& conformance_case,
                                                   const IsolationOptions& options,
                                                   std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 16)) {
        error = "cannot create a pipe";
        return nullptr;
    }
    if (!CreatePipe(&output_read, &output_write, &inherit, 1 << 16)) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        error = "cannot create a pipe";
        return nullptr;
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    const auto give_up = [&](const std::string& why) -> std::unique_ptr<ReportingProcess> {
        CloseHandle(read_end);
        CloseHandle(output_read);
        error = why;
        return nullptr;
    };
    std::string command = quote_argument(options.self_executable) + " check --run-case " +
                          quote_argument(conformance_case.name) + " --result-handle " +
                          std::to_string(reinterpret_cast<std::uintptr_t>(write_end));
    for (const std::string& argument : case_settings_arguments(options.settings)) {
        command += " " + quote_argument(argument);
    }
    command += " " + quote_argument(options.library);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Whatever the plugin prints is kept for the report, apart from it.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    HANDLE job = kill_on_close_job();
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that it starts nothing outside.
    const BOOL started =
        job != nullptr && CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE,
                                         CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    CloseHandle(write_end);
    CloseHandle(output_write);
    if (!started) {
        if (job != nullptr) CloseHandle(job);
        return give_up("cannot start " + options.self_executable + " for the case");
    }
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        TerminateProcess(process.hProcess, 3);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        CloseHandle(job);
        return give_up("cannot put the case's process in a job object");
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    return std::make_unique<ProcessChild>(job, process.hProcess, read_end, output_read);
}

void run_case_child(const ConformanceCase& conformance_case, const std::string& library,
                    const CaseSettings& settings, unsigned long long result_handle) {
    // A crash must end the process at once, not wait on an error dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    const auto pipe = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(result_handle));
    explain_faults_on_lent_texts(static_cast<std::intptr_t>(result_handle));
    end_hung_nested_calls_with([pipe](const std::string& message) {
        write_all(pipe, verdict_line(CaseResult::ended(CaseStatus::failed, message)));
        TerminateProcess(GetCurrentProcess(), 1);
        for (;;) Sleep(INFINITE);
    });
    const CaseResult result =
        run_case_here(conformance_case, library, settings,
                      [pipe](std::string_view text) { write_all(pipe, step_line(text)); });
    write_all(pipe, verdict_line(result));
    static_cast<void>(std::fflush(nullptr));
    // Skips the plugin's detach code, as the POSIX child skips exit handlers.
    TerminateProcess(GetCurrentProcess(), result.passed() ? 0 : 1);
    for (;;) Sleep(INFINITE);
}

}  // namespace marrowfinch::vesk

// Loads the DLL and prints the value of the security cookie that its load
// configuration names, as the loader left it:
//   read_security_cookie [--and-a-second-process] Z:\path\to\marrowfinch.dll
// The loader replaces the default value with a random one in each process;
// check_security_cookie.cmake compares two. With --and-a-second-process, this
// process starts a second reader while it is still alive and prints that
// one's line after its own. Two readers run one after the other may be given
// the same process id, and Wine seeds its cookies from the process id and a
// tick count that a fast machine can see unchanged; two processes alive at once
// always differ in their ids.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

// Runs this program again on `dll` and waits for it; its output goes where
// this process's goes.
int run_second_reader(const wchar_t* dll) {
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        std::fprintf(stderr, "cannot find this program's path: error %lu\n", GetLastError());
        return 1;
    }
    wchar_t command_line[2 * MAX_PATH + 8];
    std::swprintf(command_line, sizeof command_line / sizeof command_line[0], L"\"%ls\" \"%ls\"",
                  program, dll);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "cannot start a second reader: error %lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(exit_code);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool second_process = argc == 3 && std::wcscmp(argv[1], L"--and-a-second-process") == 0;
    if (argc != 2 && !second_process) {
        std::fputs("usage: read_security_cookie [--and-a-second-process] DLL\n", stderr);
        return 2;
    }
    const wchar_t* dll = argv[argc - 1];
    HMODULE module = LoadLibraryW(dll);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %ls: error %lu\n", dll, GetLastError());
        return 1;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    if (entry.VirtualAddress == 0) {
        std::fputs("no load configuration\n", stderr);
        return 1;
    }
    const auto* config =
        reinterpret_cast<const IMAGE_LOAD_CONFIG_DIRECTORY64*>(base + entry.VirtualAddress);
    if (config->SecurityCookie == 0) {
        std::fputs("the load configuration names no security cookie\n", stderr);
        return 1;
    }
    const auto* cookie = reinterpret_cast<const std::uint64_t*>(config->SecurityCookie);
    std::printf("0x%016llx\n", static_cast<unsigned long long>(*cookie));
    std::fflush(stdout);
    return second_process ? run_second_reader(dll) : 0;
}

// Loads the DLL and prints the value of the security cookie that its load
// configuration names, as the loader left it:
//   read_security_cookie Z:\path\to\marrowfinch.dll
// The loader replaces the default value with a random one in each process;
// check_security_cookie.cmake runs this twice and compares.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: read_security_cookie DLL\n", stderr);
        return 2;
    }
    HMODULE module = LoadLibraryW(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %ls: error %lu\n", argv[1], GetLastError());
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
    return 0;
}

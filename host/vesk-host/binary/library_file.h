// What the checker reads from a library file without loading or running
// it: exports, imports, the code that runs at load and unload, the machine,
// and the loader's protections. Read from the file's bytes by the readers
// here, on the host library's ELF and PE tables (library_exports.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "marrowfinch/host/file_kind.h"

namespace marrowfinch::vesk {

// One piece of code that the loader runs, or has the runtime run, when the
// library is loaded or unloaded.
struct LoadTimeCode {
    enum class Origin {
        toolchain,  // added to every library by the compiler or C runtime
        own,        // the library's own code
        unknown,    // no symbol to tell by
    };
    std::string where;  // "DT_INIT", "init array", "entry point", "TLS callback", ...
    std::string name;   // the symbol, or empty
    std::uint64_t address = 0;
    Origin origin = Origin::unknown;
};

struct PeProtections {
    bool dynamic_base = false;     // ASLR
    bool high_entropy_va = false;  // 64-bit ASLR
    bool nx_compat = false;        // DEP
};

struct LibraryFile {
    host::FileKind kind;
    std::string machine;  // "x86-64"
    int word_bits = 0;
    bool is_shared_library = false;
    bool has_symbol_table = false;
    std::vector<std::string> exports;
    std::vector<std::string> imports;
    std::vector<LoadTimeCode> load_time_code;
    std::optional<PeProtections> pe_protections;
    std::optional<bool> elf_executable_stack;  // PT_GNU_STACK asks for an executable stack
};

// Fails with a reason for files that are no ELF or PE library, or whose
// tables do not fit the file.
std::optional<LibraryFile> read_library_file(const std::string& path, std::string& error);

// Per format; each returns nothing and sets `error` when the file does not
// parse.
std::optional<LibraryFile> read_elf_library(const std::string& path, std::string& error);
std::optional<LibraryFile> read_pe_library(const std::string& path, std::string& error);

}  // namespace marrowfinch::vesk

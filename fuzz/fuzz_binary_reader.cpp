// libFuzzer target for the one library file reader: any bytes, read as a
// library file through every view (the host library's exports, verdict,
// ELF section symbols and COFF symbols; the checker's reading and its
// hardening notes), must give a reading or an error, never a crash, a read
// outside what was read, or a cost past the reader's caps. The seeds
// (binary_corpus/) are small ELF and PE libraries with load-time code,
// relocations and symbols, and files whose tables claim far more than they
// hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "binary/hardening_reader.h"
#include "binary/library_file.h"
#include "marrowfinch/host/plugin_files.h"

namespace {

// One file per fuzzing process, rewritten for each input.
const std::string& input_path() {
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder != nullptr ? folder : "/tmp") + "/fuzz_binary_reader." +
               std::to_string(getpid());
    }();
    return path;
}

// The views the verdict does not reach: every table of section symbols and
// the COFF symbol table.
void read_other_views(const std::string& path) {
    namespace detail = marrowfinch::host::detail;
    detail::LibraryFile file;
    if (file.open(path).status != detail::FileOpenStatus::opened) return;
    detail::FileImage image(file);
    detail::ReadProblem problem;
    detail::ElfImage elf;
    if (detail::read_elf_headers(image, elf, problem)) {
        std::vector<detail::ElfSymbol> symbols;
        detail::read_elf_section_symbols(image, elf, detail::kElfSymbolSection, symbols);
        detail::read_elf_dynamic(image, elf, problem);
    }
    detail::PeImage pe;
    if (detail::read_pe_headers(image, pe, problem)) {
        std::vector<detail::CoffSymbol> symbols;
        detail::read_coff_symbols(image, pe, symbols, problem);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = input_path();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0) static_cast<void>(std::fwrite(data, 1, size, file));
    static_cast<void>(std::fclose(file));

    const marrowfinch::host::PluginFile verdict = marrowfinch::host::inspect_plugin_file(path);
    if (!verdict && verdict.reason.empty()) __builtin_trap();  // a refusal always says why
    std::string error;
    const auto read = marrowfinch::vesk::read_library_file(path, error);
    if (!read && error.empty()) __builtin_trap();
    error.clear();
    const auto hardening = marrowfinch::vesk::read_hardening(path, error);
    if (!hardening && error.empty()) __builtin_trap();
    read_other_views(path);
    return 0;
}

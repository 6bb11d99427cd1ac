// The COFF symbol table that MinGW leaves in a PE file unless it is
// stripped, with the .file records that say which source each symbol came
// from (so that MinGW's own do-nothing DllMain is told from a library's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marrowfinch::vesk {

struct CoffSymbol {
    std::string name;
    std::uint32_t rva = 0;    // section start plus value; 0 for symbols outside sections
    std::string source_file;  // from the .file record before it, if any
};

// Empty when the file has no symbol table. `section_rvas` holds each
// section's virtual address, first section first.
std::vector<CoffSymbol> read_coff_symbols(const std::string& path, std::uint32_t table_offset,
                                          std::uint32_t symbol_count,
                                          const std::vector<std::uint32_t>& section_rvas);

}  // namespace marrowfinch::vesk

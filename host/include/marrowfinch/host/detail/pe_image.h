// A PE file as the loader reads it, over the bounded image
// (binary_image.h): the headers, the section table, the data directories,
// relative virtual addresses taken to file offsets by one rule, the export
// directory with its forwarders, and the COFF symbol table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "marrowfinch/host/detail/binary_image.h"

namespace marrowfinch::host::detail {

inline constexpr unsigned kPeExecutableImage = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
inline constexpr unsigned kPeDll = 0x2000;              // IMAGE_FILE_DLL
inline constexpr std::size_t kPeExportDirectory = 0;
inline constexpr std::size_t kPeImportDirectory = 1;
inline constexpr std::size_t kPeDebugDirectory = 6;
inline constexpr std::size_t kPeTlsDirectory = 9;
inline constexpr std::size_t kPeLoadConfigDirectory = 10;
// The loader maps no image of more sections than this.
inline constexpr std::uint64_t kPeLargestSectionCount = 96;
// Ordinals are 16 bits.
inline constexpr std::uint64_t kPeLargestExportCount = 0x10000;

struct PeSection {
    std::string name;  // ".text", ".edata"; up to 8 bytes
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t file_offset = 0;
    std::uint32_t file_size = 0;
    std::uint32_t characteristics = 0;
};

struct PeDirectory {
    std::uint32_t address = 0;  // relative virtual address; 0 when absent
    std::uint32_t size = 0;
};

struct PeExport {
    std::string name;  // empty for one exported by ordinal only
    std::uint32_t ordinal = 0;
    std::uint32_t address = 0;  // relative virtual address of the code or data
    std::string forwarder;      // "other.Function" when forwarded to another library
};

struct PeImage {
    unsigned machine = 0;
    unsigned characteristics = 0;
    bool wide = false;                // PE32+ (64-bit)
    std::uint32_t header_offset = 0;  // of the "PE\0\0" signature
    std::uint32_t optional_header_offset = 0;
    std::uint32_t symbols_at = 0;  // the COFF symbol table; 0 when stripped
    std::uint32_t symbol_count = 0;
    std::uint64_t image_base = 0;
    std::uint32_t entry_point = 0;
    std::uint32_t size_of_headers = 0;
    unsigned dll_characteristics = 0;
    std::vector<PeDirectory> directories;  // IMAGE_DIRECTORY_ENTRY_* order
    std::vector<PeSection> sections;

    [[nodiscard]] PeDirectory directory(std::size_t index) const {
        return index < directories.size() ? directories[index] : PeDirectory{};
    }
    // The file offset of a relative virtual address, and how many of the
    // bytes from there the file holds, when a section's bytes in the file
    // hold it. A section maps its virtual size (its raw size when that is
    // 0), of which the first raw-size bytes come from the file.
    [[nodiscard]] bool file_offset(std::uint64_t rva, std::uint64_t& offset,
                                   std::uint64_t& available) const {
        for (const PeSection& section : sections) {
            const std::uint64_t span =
                section.virtual_size != 0 ? section.virtual_size : section.file_size;
            if (rva < section.virtual_address || rva - section.virtual_address >= span) continue;
            const std::uint64_t into = rva - section.virtual_address;
            const std::uint64_t in_file = (std::min)(span, std::uint64_t{section.file_size});
            if (into >= in_file) return false;
            offset = std::uint64_t{section.file_offset} + into;
            available = in_file - into;
            return true;
        }
        return false;
    }
};

struct CoffSymbol {
    std::string name;
    std::int16_t section = 0;  // 1-based; 0 and below for none
    std::uint32_t value = 0;
    std::uint32_t rva = 0;  // the section's address plus the value; 0 outside sections
    unsigned storage_class = 0;
    std::string source_file;  // the .file record before it, if any
};

namespace pe_views {

inline bool fail(ReadProblem& problem, std::string text) {
    problem.problem = std::move(text);
    return false;
}

}  // namespace pe_views

// Exactly `length` bytes at a relative virtual address; false when the
// section's bytes in the file do not hold them all.
inline bool read_rva(FileImage& file, const PeImage& pe, std::uint64_t rva, std::uint64_t length,
                     ByteRange& range) {
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    return pe.file_offset(rva, offset, available) && length <= available &&
           file.read(offset, length, false, range);
}

// The NUL-terminated text at a relative virtual address, at most
// kLongestName bytes; false when it has no end within its section's bytes.
inline bool read_rva_text(FileImage& file, const PeImage& pe, std::uint64_t rva,
                          std::string& text) {
    std::uint64_t offset = 0;
    std::uint64_t available = 0;
    ByteRange bytes;
    if (!pe.file_offset(rva, offset, available) ||
        !file.read(offset, (std::min)(available, kLongestName), false, bytes)) {
        return false;
    }
    const unsigned char* begin = bytes.data();
    const unsigned char* end = begin;
    while (end != begin + bytes.size() && *end != 0) ++end;
    if (end == begin + bytes.size()) return false;
    text.assign(begin, end);
    return true;
}

// The headers and the section table.
inline bool read_pe_headers(FileImage& file, PeImage& pe, ReadProblem& problem) {
    ByteRange dos;
    if (!file.read(0, 0x40, false, dos))
        return pe_views::fail(problem, "its DOS header is cut short");
    pe.header_offset = dos.u32(0x3C);
    ByteRange header;
    if (!file.read(pe.header_offset, 24, false, header)) {
        return pe_views::fail(problem, "its PE header lies beyond the end of the file");
    }
    if (header.u32(0) != 0x00004550U) return pe_views::fail(problem, "it has no PE signature");
    pe.machine = header.u16(4);
    const std::uint64_t section_count = header.u16(6);
    pe.symbols_at = header.u32(12);
    pe.symbol_count = header.u32(16);
    const std::uint64_t optional_size = header.u16(20);
    pe.characteristics = header.u16(22);
    pe.optional_header_offset = pe.header_offset + 24;
    ByteRange optional;
    if (optional_size < 2 ||
        !file.read(pe.optional_header_offset, optional_size, false, optional)) {
        return pe_views::fail(problem, "its optional header is cut short");
    }
    const unsigned magic = optional.u16(0);
    if (magic != 0x20b && magic != 0x10b) {
        return pe_views::fail(problem, "its optional header is neither PE32 nor PE32+");
    }
    pe.wide = magic == 0x20b;
    const std::size_t count_at = pe.wide ? 108 : 92;
    if (optional.size() < count_at + 4)
        return pe_views::fail(problem, "its optional header is cut short");
    pe.entry_point = optional.u32(16);
    pe.image_base = pe.wide ? optional.u64(24) : optional.u32(28);
    pe.size_of_headers = optional.u32(60);
    pe.dll_characteristics = optional.u16(70);
    const std::uint64_t directory_count = optional.u32(count_at);
    for (std::uint64_t i = 0; i < directory_count && count_at + 4 + 8 * (i + 1) <= optional.size();
         ++i) {
        const std::size_t at = count_at + 4 + static_cast<std::size_t>(8 * i);
        pe.directories.push_back({optional.u32(at), optional.u32(at + 4)});
    }
    if (section_count > kPeLargestSectionCount) {
        return pe_views::fail(problem, "it has more sections than the loader maps");
    }
    ByteRange table;
    if (!file.read(std::uint64_t{pe.optional_header_offset} + optional_size, section_count * 40,
                   false, table)) {
        return pe_views::fail(problem, "its section table lies beyond the end of the file");
    }
    for (std::size_t at = 0; at < table.size(); at += 40) {
        PeSection section;
        const unsigned char* name = table.data() + at;
        std::size_t length = 0;
        while (length < 8 && name[length] != 0) ++length;
        section.name.assign(name, name + length);
        section.virtual_size = table.u32(at + 8);
        section.virtual_address = table.u32(at + 12);
        section.file_size = table.u32(at + 16);
        section.file_offset = table.u32(at + 20);
        section.characteristics = table.u32(at + 36);
        // As the loader does: a section's bytes must all be in the file,
        // and its addresses within the 32 bits of an image's.
        if (!file.holds(section.file_offset, section.file_size)) {
            return pe_views::fail(
                problem, "its section " + section.name + " lies beyond the end of the file");
        }
        const std::uint64_t span = (std::max)(section.virtual_size, section.file_size);
        if (std::uint64_t{section.virtual_address} + span > 0xFFFFFFFFU) {
            return pe_views::fail(problem, "its section " + section.name +
                                               " wraps past the end of the address space");
        }
        pe.sections.push_back(std::move(section));
    }
    return true;
}

// Every export, by name and by ordinal only, forwarders marked.
inline bool read_pe_exports(FileImage& file, const PeImage& pe, std::vector<PeExport>& exports,
                            ReadProblem& problem) {
    const PeDirectory directory = pe.directory(kPeExportDirectory);
    if (directory.address == 0) return true;  // exports nothing
    ByteRange head;
    if (!read_rva(file, pe, directory.address, 40, head)) {
        return pe_views::fail(problem, "its export directory lies outside its sections");
    }
    const std::uint32_t base = head.u32(16);
    const std::uint64_t function_count = head.u32(20);
    const std::uint64_t name_count = head.u32(24);
    if (function_count > kPeLargestExportCount || name_count > function_count) {
        return pe_views::fail(problem, "its export directory claims more exports than it can hold");
    }
    ByteRange functions;
    ByteRange names;
    ByteRange ordinals;
    if (!read_rva(file, pe, head.u32(28), function_count * 4, functions)) {
        return pe_views::fail(problem, "its export addresses lie outside its sections");
    }
    if (name_count > 0 && (!read_rva(file, pe, head.u32(32), name_count * 4, names) ||
                           !read_rva(file, pe, head.u32(36), name_count * 2, ordinals))) {
        return pe_views::fail(problem, "its export names lie outside its sections");
    }
    std::vector<std::string> name_of(static_cast<std::size_t>(function_count));
    for (std::size_t i = 0; i < name_count; ++i) {
        const std::uint32_t index = ordinals.u16(i * 2);
        if (index >= function_count) {
            return pe_views::fail(problem, "an export name's ordinal is past its exports");
        }
        std::string name;
        if (!read_rva_text(file, pe, names.u32(i * 4), name)) {
            return pe_views::fail(problem, "an export name lies outside its sections");
        }
        if (name_of[index].empty()) name_of[index] = std::move(name);
        // A second name of one function: listed as its own export.
        else
            exports.push_back(
                {std::move(name), base + index, functions.u32(std::size_t{index} * 4), {}});
    }
    for (std::size_t index = 0; index < function_count; ++index) {
        const std::uint32_t address = functions.u32(index * 4);
        if (address == 0) continue;  // a gap in the ordinals
        PeExport entry{
            std::move(name_of[index]), base + static_cast<std::uint32_t>(index), address, {}};
        exports.push_back(std::move(entry));
    }
    // A function's address within the export directory is a forwarder's
    // text, "library.name".
    for (PeExport& entry : exports) {
        if (entry.address >= directory.address &&
            entry.address - directory.address < directory.size &&
            !read_rva_text(file, pe, entry.address, entry.forwarder)) {
            return pe_views::fail(problem, "a forwarded export's target lies outside its sections");
        }
    }
    return true;
}

// The COFF symbol table MinGW leaves unless it is stripped, each symbol
// with the .file record before it. Records whose auxiliary entries would
// run past the table end it.
inline bool read_coff_symbols(FileImage& file, const PeImage& pe, std::vector<CoffSymbol>& symbols,
                              ReadProblem& problem) {
    constexpr std::uint64_t kRecordSize = 18;
    constexpr unsigned kStorageFile = 103;
    if (pe.symbols_at == 0 || pe.symbol_count == 0) return true;
    ByteRange table;
    if (!file.holds_table(pe.symbols_at, pe.symbol_count, kRecordSize) ||
        !file.read(pe.symbols_at, pe.symbol_count * kRecordSize, false, table)) {
        return pe_views::fail(problem, "its COFF symbol table lies beyond the end of the file");
    }
    const std::uint64_t strings_at = std::uint64_t{pe.symbols_at} + table.size();
    ByteRange strings;
    ByteRange strings_size;
    if (file.read(strings_at, 4, false, strings_size)) {
        file.read_up_to(strings_at, strings_size.u32(0), false, strings);
    }
    const auto short_name = [&table](std::size_t at, std::size_t limit) {
        std::size_t length = 0;
        while (length < limit && table.data()[at + length] != 0) ++length;
        return std::string(table.data() + at, table.data() + at + length);
    };
    std::string source_file;
    for (std::uint64_t i = 0; i < pe.symbol_count; ++i) {
        const auto at = static_cast<std::size_t>(i * kRecordSize);
        const unsigned aux_count = table.data()[at + 17];
        if (aux_count >= pe.symbol_count - i) break;  // its records would run past the table
        const unsigned storage = table.data()[at + 16];
        if (storage == kStorageFile && aux_count > 0) {
            source_file = short_name(at + kRecordSize, aux_count * kRecordSize);
        } else {
            CoffSymbol symbol;
            symbol.name = table.u32(at) == 0 ? strings.text(table.u32(at + 4)) : short_name(at, 8);
            symbol.value = table.u32(at + 8);
            symbol.section = static_cast<std::int16_t>(table.u16(at + 12));
            symbol.storage_class = storage;
            symbol.source_file = source_file;
            if (symbol.section > 0 &&
                static_cast<std::size_t>(symbol.section) <= pe.sections.size()) {
                symbol.rva =
                    pe.sections[static_cast<std::size_t>(symbol.section) - 1].virtual_address +
                    symbol.value;
            }
            symbols.push_back(std::move(symbol));
        }
        i += aux_count;
    }
    return true;
}

}  // namespace marrowfinch::host::detail

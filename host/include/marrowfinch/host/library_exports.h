// The names a library exports, read from the file alone: the dynamic symbol
// table of an ELF library, the export directory of a PE one. Nothing is
// mapped for execution, so nothing of the library runs (no constructor, no
// DllMain): safe on any file, a third party's included. Plugin::open reads a
// file this way before it hands it to the loader, and scan_plugin_folder()
// reads every file of a folder so, so the two always agree.
//
// C++17 and the standard library only. Every offset and size the file gives
// is checked against the file's length before it is used: a damaged or
// hostile file gives `damaged`, never a read outside what was read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "marrowfinch/host/detail/library_file.h"
#include "marrowfinch/host/file_kind.h"

namespace marrowfinch::host {

enum class LibraryReadStatus {
    ok,             // read: `exports` holds every name the library exports
    no_such_file,   // nothing at that path
    folder,         // a folder, not a file
    unreadable,     // the file could not be opened or read (`system_error` says why)
    not_a_library,  // no ELF, PE or Mach-O header (a text, an empty file), or no regular file
    damaged,        // a library header, but its tables do not fit the file (`problem` says which)
    not_read,       // a format whose exports this reader does not read (Mach-O)
};

// The enumerator's name: "ok", "no_such_file", "damaged", ...
inline std::string to_string(LibraryReadStatus status) {
    switch (status) {
        case LibraryReadStatus::ok:
            return "ok";
        case LibraryReadStatus::no_such_file:
            return "no_such_file";
        case LibraryReadStatus::folder:
            return "folder";
        case LibraryReadStatus::unreadable:
            return "unreadable";
        case LibraryReadStatus::not_a_library:
            return "not_a_library";
        case LibraryReadStatus::damaged:
            return "damaged";
        case LibraryReadStatus::not_read:
            return "not_read";
    }
    return "LibraryReadStatus " + std::to_string(static_cast<int>(status));
}

struct LibraryExports {
    LibraryReadStatus status = LibraryReadStatus::not_a_library;
    FileKind kind;                     // format and machine, once the header was read
    std::vector<std::string> exports;  // in the file's order; empty unless `ok`
    std::string problem;               // for `damaged` and `unreadable`: what is wrong
    std::error_code system_error;      // for `unreadable` and `no_such_file`: errno's code
    [[nodiscard]] bool has(const std::string& name) const {
        return std::find(exports.begin(), exports.end(), name) != exports.end();
    }
};

namespace detail {

// A file read by ranges, each checked against its length.
class BinaryFile {
public:
    explicit BinaryFile(const LibraryFile& file) : file_(file) {}

    [[nodiscard]] std::uint64_t size() const { return file_.size(); }
    [[nodiscard]] bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size() && length <= size() - offset;
    }
    // `length` bytes at `offset`, or false when they lie beyond the file.
    bool read(std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& bytes) {
        if (!holds(offset, length)) return false;
        bytes.assign(static_cast<std::size_t>(length), 0);
        return length == 0 || file_.read(offset, bytes.size(), bytes.data());
    }

private:
    const LibraryFile& file_;
};

// Little- or big-endian words of any width up to 8 bytes.
inline std::uint64_t word(const std::vector<unsigned char>& bytes, std::size_t at,
                          std::size_t width, bool big_endian) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t index = big_endian ? at + i : at + width - 1 - i;
        value = (value << 8U) | bytes[index];
    }
    return value;
}

// The NUL-terminated name at `at` of a string table, or empty when it runs
// past the table's end.
inline std::string table_name(const std::vector<unsigned char>& table, std::uint64_t at) {
    if (at >= table.size()) return {};
    const auto begin = table.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = std::find(begin, table.end(), 0);
    if (end == table.end()) return {};
    return {begin, end};
}

// A string table or symbol table larger than this is taken for damage.
inline constexpr std::uint64_t kLargestTable = std::uint64_t{64} << 20U;

inline constexpr unsigned kElfSymbolTableDynamic = 11;  // SHT_DYNSYM
inline constexpr unsigned kElfUndefinedSection = 0;     // SHN_UNDEF
inline constexpr unsigned kElfExtendedSectionIndex = 0xFFFF;

// Exported by the dynamic symbol table: defined, global, weak or unique,
// and visible outside the library (default or protected).
inline bool elf_symbol_is_exported(unsigned info, unsigned other, unsigned section) {
    const unsigned binding = info >> 4U;
    const unsigned type = info & 0xFU;
    const unsigned visibility = other & 0x3U;
    constexpr unsigned kGlobal = 1;
    constexpr unsigned kWeak = 2;
    constexpr unsigned kUnique = 10;  // STB_GNU_UNIQUE
    constexpr unsigned kSectionType = 3;
    constexpr unsigned kFileType = 4;
    constexpr unsigned kProtected = 3;
    return section != kElfUndefinedSection &&
           (binding == kGlobal || binding == kWeak || binding == kUnique) && type != kSectionType &&
           type != kFileType && (visibility == 0 || visibility == kProtected);
}

// The ELF library's exported names, from its section headers' dynamic
// symbol table and the string table that table links to.
inline void read_elf_exports(BinaryFile& file, LibraryExports& result) {
    std::vector<unsigned char> header;
    if (!file.read(0, 64, header)) {
        result.status = LibraryReadStatus::damaged;
        result.problem = "its ELF header is cut short";
        return;
    }
    const bool wide = header[4] == 2;
    const bool big = header[5] == 2;
    const std::size_t address = wide ? 8 : 4;
    const std::uint64_t sections_at = word(header, wide ? 40 : 32, address, big);
    const std::uint64_t section_size = word(header, wide ? 58 : 46, 2, big);
    std::uint64_t section_count = word(header, wide ? 60 : 48, 2, big);
    const std::uint64_t expected_section_size = wide ? 64 : 40;
    const auto damaged = [&result](const char* problem) {
        result.status = LibraryReadStatus::damaged;
        result.problem = problem;
    };
    if (sections_at == 0 || section_size != expected_section_size) {
        return damaged("it has no section headers");
    }
    std::vector<unsigned char> first;
    if (section_count == 0) {
        // More sections than the header's 16 bits hold: the count is in
        // the first section header's size.
        if (!file.read(sections_at, section_size, first)) {
            return damaged("its section headers lie beyond the end of the file");
        }
        section_count = word(first, wide ? 32 : 20, address, big);
    }
    if (section_count > file.size() / section_size) {
        return damaged("its section headers lie beyond the end of the file");
    }
    std::vector<unsigned char> sections;
    if (!file.read(sections_at, section_count * section_size, sections)) {
        return damaged("its section headers lie beyond the end of the file");
    }
    const auto field = [&](std::uint64_t index, std::size_t at32, std::size_t at64,
                           std::size_t width32, std::size_t width64) {
        const auto base = static_cast<std::size_t>(index * section_size);
        return word(sections, base + (wide ? at64 : at32), wide ? width64 : width32, big);
    };
    for (std::uint64_t index = 0; index < section_count; ++index) {
        if (field(index, 4, 4, 4, 4) != kElfSymbolTableDynamic) continue;
        const std::uint64_t symbols_at = field(index, 16, 24, 4, 8);
        const std::uint64_t symbols_size = field(index, 20, 32, 4, 8);
        const std::uint64_t names_index = field(index, 24, 40, 4, 4);
        const std::uint64_t symbol_size = wide ? 24 : 16;
        if (names_index >= section_count)
            return damaged("its dynamic symbols name no string table");
        const std::uint64_t names_at = field(names_index, 16, 24, 4, 8);
        const std::uint64_t names_size = field(names_index, 20, 32, 4, 8);
        std::vector<unsigned char> symbols;
        std::vector<unsigned char> names;
        if (symbols_size > kLargestTable || names_size > kLargestTable ||
            !file.read(symbols_at, symbols_size - symbols_size % symbol_size, symbols) ||
            !file.read(names_at, names_size, names)) {
            return damaged("its dynamic symbol table lies beyond the end of the file");
        }
        // The first symbol is the null one.
        const auto step = static_cast<std::size_t>(symbol_size);
        for (std::size_t at = step; at < symbols.size(); at += step) {
            const std::uint64_t name = word(symbols, at, 4, big);
            const unsigned info = symbols[at + (wide ? 4 : 12)];
            const unsigned other = symbols[at + (wide ? 5 : 13)];
            const auto section = static_cast<unsigned>(word(symbols, at + (wide ? 6 : 14), 2, big));
            if (!elf_symbol_is_exported(info, other, section)) continue;
            std::string text = table_name(names, name);
            if (!text.empty()) result.exports.push_back(std::move(text));
        }
        result.status = LibraryReadStatus::ok;
        return;
    }
    damaged("it has no dynamic symbol table");
}

// A PE file's layout: where each section's bytes lie, and the data
// directories (exports, imports, ...) as relative virtual addresses.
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

struct PeLayout {
    unsigned machine = 0;
    bool wide = false;                // PE32+ (64-bit)
    std::uint32_t header_offset = 0;  // of the "PE\0\0" signature
    std::uint32_t optional_header_offset = 0;
    std::uint32_t optional_header_size = 0;
    std::vector<PeDirectory> directories;  // IMAGE_DIRECTORY_ENTRY_* order
    std::vector<PeSection> sections;

    // The file offset of a relative virtual address, when a section's bytes
    // in the file hold it.
    [[nodiscard]] bool file_offset(std::uint32_t rva, std::uint64_t& offset) const {
        for (const PeSection& section : sections) {
            const std::uint32_t span = (std::max)(section.virtual_size, section.file_size);
            if (rva < section.virtual_address || rva - section.virtual_address >= span) continue;
            const std::uint32_t into = rva - section.virtual_address;
            if (into >= section.file_size) return false;
            offset = std::uint64_t{section.file_offset} + into;
            return true;
        }
        return false;
    }
};

inline constexpr std::size_t kPeExportDirectory = 0;

// Empty `problem` when the headers and section table were read.
inline PeLayout read_pe_layout(BinaryFile& file, std::string& problem) {
    PeLayout layout;
    std::vector<unsigned char> bytes;
    if (!file.read(0x3C, 4, bytes)) {
        problem = "its DOS header is cut short";
        return layout;
    }
    layout.header_offset = static_cast<std::uint32_t>(word(bytes, 0, 4, false));
    if (!file.read(layout.header_offset, 24, bytes)) {
        problem = "its PE header lies beyond the end of the file";
        return layout;
    }
    layout.machine = static_cast<unsigned>(word(bytes, 4, 2, false));
    const std::uint64_t section_count = word(bytes, 6, 2, false);
    layout.optional_header_size = static_cast<std::uint32_t>(word(bytes, 20, 2, false));
    layout.optional_header_offset = layout.header_offset + 24;
    std::vector<unsigned char> optional;
    if (layout.optional_header_size < 2 ||
        !file.read(layout.optional_header_offset, layout.optional_header_size, optional)) {
        problem = "its optional header is cut short";
        return layout;
    }
    const std::uint64_t magic = word(optional, 0, 2, false);
    layout.wide = magic == 0x20b;
    if (magic != 0x20b && magic != 0x10b) {
        problem = "its optional header is neither PE32 nor PE32+";
        return layout;
    }
    const std::size_t count_at = layout.wide ? 108 : 92;
    if (optional.size() >= count_at + 4) {
        const std::uint64_t count = word(optional, count_at, 4, false);
        for (std::uint64_t i = 0; i < count && count_at + 4 + 8 * (i + 1) <= optional.size(); ++i) {
            const std::size_t at = count_at + 4 + static_cast<std::size_t>(8 * i);
            layout.directories.push_back(
                {static_cast<std::uint32_t>(word(optional, at, 4, false)),
                 static_cast<std::uint32_t>(word(optional, at + 4, 4, false))});
        }
    }
    std::vector<unsigned char> table;
    if (!file.read(std::uint64_t{layout.optional_header_offset} + layout.optional_header_size,
                   section_count * 40, table)) {
        problem = "its section table lies beyond the end of the file";
        return layout;
    }
    for (std::size_t at = 0; at < table.size(); at += 40) {
        PeSection section;
        const auto name_begin = table.begin() + static_cast<std::ptrdiff_t>(at);
        section.name.assign(name_begin, std::find(name_begin, name_begin + 8, 0));
        section.virtual_size = static_cast<std::uint32_t>(word(table, at + 8, 4, false));
        section.virtual_address = static_cast<std::uint32_t>(word(table, at + 12, 4, false));
        section.file_size = static_cast<std::uint32_t>(word(table, at + 16, 4, false));
        section.file_offset = static_cast<std::uint32_t>(word(table, at + 20, 4, false));
        section.characteristics = static_cast<std::uint32_t>(word(table, at + 36, 4, false));
        // As the loader does: a section's bytes must all be in the file.
        if (!file.holds(section.file_offset, section.file_size)) {
            problem = "its section " + section.name + " lies beyond the end of the file";
            return layout;
        }
        layout.sections.push_back(std::move(section));
    }
    return layout;
}

// The longest export name read; a longer one is taken for damage.
inline constexpr std::uint64_t kLongestPeName = 4096;

// The PE library's exported names, from its export directory.
inline void read_pe_exports(BinaryFile& file, LibraryExports& result) {
    const auto damaged = [&result](std::string problem) {
        result.status = LibraryReadStatus::damaged;
        result.problem = std::move(problem);
    };
    std::string problem;
    const PeLayout layout = read_pe_layout(file, problem);
    if (!problem.empty()) return damaged(problem);
    result.status = LibraryReadStatus::ok;
    if (layout.directories.size() <= kPeExportDirectory ||
        layout.directories[kPeExportDirectory].address == 0) {
        return;  // exports nothing
    }
    std::uint64_t directory_at = 0;
    std::vector<unsigned char> directory;
    if (!layout.file_offset(layout.directories[kPeExportDirectory].address, directory_at) ||
        !file.read(directory_at, 40, directory)) {
        return damaged("its export directory lies outside its sections");
    }
    const std::uint64_t name_count = word(directory, 24, 4, false);
    std::uint64_t names_at = 0;
    std::vector<unsigned char> name_addresses;
    if (name_count > 0 &&
        (!layout.file_offset(static_cast<std::uint32_t>(word(directory, 32, 4, false)), names_at) ||
         !file.read(names_at, name_count * 4, name_addresses))) {
        return damaged("its export names lie outside its sections");
    }
    std::vector<unsigned char> name;
    for (std::size_t at = 0; at < name_addresses.size(); at += 4) {
        std::uint64_t name_at = 0;
        if (!layout.file_offset(static_cast<std::uint32_t>(word(name_addresses, at, 4, false)),
                                name_at) ||
            !file.read(name_at, (std::min)(kLongestPeName, file.size() - name_at), name)) {
            return damaged("an export name lies outside its sections");
        }
        const auto end = std::find(name.begin(), name.end(), 0);
        if (end == name.end()) return damaged("an export name has no end");
        result.exports.emplace_back(name.begin(), end);
    }
}

}  // namespace detail

// The names that `file`, open already, exports. Never throws but
// std::bad_alloc.
inline LibraryExports read_library_exports(const detail::LibraryFile& file) {
    LibraryExports result;
    if (!file.is_open()) {
        result.status = LibraryReadStatus::unreadable;
        result.system_error = std::make_error_code(std::errc::bad_file_descriptor);
        result.problem = result.system_error.message();
        return result;
    }
    result.kind = detail::sniff_file(file);
    detail::BinaryFile binary(file);
    switch (result.kind.format) {
        case BinaryFormat::elf:
            detail::read_elf_exports(binary, result);
            break;
        case BinaryFormat::pe:
            detail::read_pe_exports(binary, result);
            break;
        case BinaryFormat::mach_o:
            result.status = LibraryReadStatus::not_read;
            break;
        case BinaryFormat::unknown:
            result.status = LibraryReadStatus::not_a_library;
            break;
    }
    if (result.status != LibraryReadStatus::ok) result.exports.clear();
    return result;
}

namespace detail {

// What opening a file for reading said, as a LibraryExports; `ok` for a file
// that is open.
inline LibraryExports exports_of_opening(const detail::FileOpening& opening) {
    LibraryExports result;
    result.system_error = opening.error;
    switch (opening.status) {
        case detail::FileOpenStatus::opened:
            result.status = LibraryReadStatus::ok;
            break;
        case detail::FileOpenStatus::no_such_file:
            result.status = LibraryReadStatus::no_such_file;
            result.problem = opening.error.message();
            break;
        case detail::FileOpenStatus::folder:
            result.status = LibraryReadStatus::folder;
            break;
        case detail::FileOpenStatus::not_regular:
            // A device or a pipe: reading one may never end.
            result.status = LibraryReadStatus::not_a_library;
            result.problem = "it is not a regular file";
            break;
        case detail::FileOpenStatus::unreadable:
            result.status = LibraryReadStatus::unreadable;
            result.problem = opening.error.message();
            break;
    }
    return result;
}

}  // namespace detail

// `utf8_path` in UTF-8, opened once and read from that one descriptor or
// handle. Never throws but std::bad_alloc.
inline LibraryExports read_library_exports(const std::string& utf8_path) {
    detail::LibraryFile file;
    const detail::FileOpening opening = file.open(utf8_path);
    if (opening.status != detail::FileOpenStatus::opened)
        return detail::exports_of_opening(opening);
    return read_library_exports(file);
}

}  // namespace marrowfinch::host

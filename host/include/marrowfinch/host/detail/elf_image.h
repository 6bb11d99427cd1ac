// An ELF file as the loader reads it, over the bounded image
// (binary_image.h): the header, the program headers, the dynamic segment
// and the dynamic symbols found through it (DT_SYMTAB and DT_STRTAB, counted
// by DT_GNU_HASH or DT_HASH), with the section headers read beside them
// only to be held against what the dynamic segment says.
//
// One layout per class and byte order (ElfType), so that each field's
// offset and width is written once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "marrowfinch/host/detail/binary_image.h"

namespace marrowfinch::host::detail {

// Header, segment, section and symbol types and flags the views read.
inline constexpr unsigned kElfRelocatable = 1;   // ET_REL
inline constexpr unsigned kElfExecutable = 2;    // ET_EXEC
inline constexpr unsigned kElfSharedObject = 3;  // ET_DYN
inline constexpr unsigned kElfCore = 4;          // ET_CORE
inline constexpr unsigned kElfLoad = 1;          // PT_LOAD
inline constexpr unsigned kElfDynamic = 2;       // PT_DYNAMIC
inline constexpr unsigned kElfNote = 4;          // PT_NOTE
inline constexpr unsigned kElfGnuStack = 0x6474e551;
inline constexpr unsigned kElfGnuRelro = 0x6474e552;
inline constexpr unsigned kElfGnuProperty = 0x6474e553;
inline constexpr unsigned kElfSymbolSection = 2;                // SHT_SYMTAB
inline constexpr unsigned kElfStringSection = 3;                // SHT_STRTAB
inline constexpr unsigned kElfNoBitsSection = 8;                // SHT_NOBITS
inline constexpr std::uint64_t kElfThreadLocalSection = 0x400;  // SHF_TLS
inline constexpr unsigned kElfDynamicSymbolSection = 11;        // SHT_DYNSYM
inline constexpr unsigned kElfManyProgramHeaders = 0xFFFF;      // PN_XNUM
inline constexpr std::uint64_t kElfNeeded = 1;                  // DT_NEEDED
inline constexpr std::uint64_t kElfHash = 4;                    // DT_HASH
inline constexpr std::uint64_t kElfStrings = 5;                 // DT_STRTAB
inline constexpr std::uint64_t kElfSymbols = 6;                 // DT_SYMTAB
inline constexpr std::uint64_t kElfStringsSize = 10;            // DT_STRSZ
inline constexpr std::uint64_t kElfSymbolSize = 11;             // DT_SYMENT
inline constexpr std::uint64_t kElfFlags1 = 0x6ffffffb;         // DT_FLAGS_1
inline constexpr std::uint64_t kElfGnuHash = 0x6ffffef5;        // DT_GNU_HASH
inline constexpr std::uint64_t kElfFlags1Pie = 0x08000000;      // DF_1_PIE

// Where each field lies, and how wide it is, in one class of ELF file.
template <bool Big, bool Wide>
struct ElfType {
    static constexpr bool kBig = Big;
    static constexpr bool kWide = Wide;
    static constexpr std::size_t kAddress = Wide ? 8 : 4;
    static constexpr std::size_t kHeaderSize = Wide ? 64 : 52;
    static constexpr std::size_t kProgramHeaderSize = Wide ? 56 : 32;
    static constexpr std::size_t kSectionHeaderSize = Wide ? 64 : 40;
    static constexpr std::size_t kSymbolSize = Wide ? 24 : 16;
    static constexpr std::size_t kDynamicEntrySize = 2 * kAddress;
    // The header.
    static constexpr std::size_t kType = 16;
    static constexpr std::size_t kMachine = 18;
    static constexpr std::size_t kEntry = 24;
    static constexpr std::size_t kProgramHeadersAt = Wide ? 32 : 28;
    static constexpr std::size_t kSectionHeadersAt = Wide ? 40 : 32;
    static constexpr std::size_t kProgramHeaderEntry = Wide ? 54 : 42;
    static constexpr std::size_t kProgramHeaderCount = Wide ? 56 : 44;
    static constexpr std::size_t kSectionHeaderEntry = Wide ? 58 : 46;
    static constexpr std::size_t kSectionHeaderCount = Wide ? 60 : 48;
    // A program header.
    static constexpr std::size_t kSegmentFlags = Wide ? 4 : 24;
    static constexpr std::size_t kSegmentOffset = Wide ? 8 : 4;
    static constexpr std::size_t kSegmentAddress = Wide ? 16 : 8;
    static constexpr std::size_t kSegmentFileSize = Wide ? 32 : 16;
    static constexpr std::size_t kSegmentMemorySize = Wide ? 40 : 20;
    static constexpr std::size_t kSegmentAlign = Wide ? 48 : 28;
    // A section header.
    static constexpr std::size_t kSectionType = 4;
    static constexpr std::size_t kSectionFlags = 8;
    static constexpr std::size_t kSectionAddress = Wide ? 16 : 12;
    static constexpr std::size_t kSectionOffset = Wide ? 24 : 16;
    static constexpr std::size_t kSectionSize = Wide ? 32 : 20;
    static constexpr std::size_t kSectionLink = Wide ? 40 : 24;
    static constexpr std::size_t kSectionEntrySize = Wide ? 56 : 36;
    // A symbol.
    static constexpr std::size_t kSymbolValue = Wide ? 8 : 4;
    static constexpr std::size_t kSymbolInfo = Wide ? 4 : 12;
    static constexpr std::size_t kSymbolOther = Wide ? 5 : 13;
    static constexpr std::size_t kSymbolSection = Wide ? 6 : 14;
};

struct ElfSegment {
    unsigned type = 0;
    unsigned flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint64_t file_size = 0;
    std::uint64_t memory_size = 0;
    std::uint64_t align = 0;
};

struct ElfSection {
    unsigned type = 0;
    std::uint64_t flags = 0;
    std::uint64_t address = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t link = 0;
    std::uint64_t entry_size = 0;
};

struct ElfSymbol {
    std::string name;
    std::uint64_t value = 0;
    unsigned info = 0;
    unsigned other = 0;
    unsigned section = 0;
    [[nodiscard]] unsigned binding() const { return info >> 4U; }
    [[nodiscard]] unsigned type() const { return info & 0xFU; }
    // Exported: defined, global, weak or unique, visible outside the
    // library (default or protected), and no section or file symbol.
    [[nodiscard]] bool exported() const {
        constexpr unsigned kGlobal = 1;
        constexpr unsigned kWeak = 2;
        constexpr unsigned kUnique = 10;  // STB_GNU_UNIQUE
        constexpr unsigned kSectionType = 3;
        constexpr unsigned kFileType = 4;
        constexpr unsigned kProtected = 3;
        const unsigned visibility = other & 0x3U;
        return section != 0 &&
               (binding() == kGlobal || binding() == kWeak || binding() == kUnique) &&
               type() != kSectionType && type() != kFileType &&
               (visibility == 0 || visibility == kProtected);
    }
};

struct ElfImage {
    bool wide = false;
    bool big_endian = false;
    unsigned type = 0;
    unsigned machine = 0;
    std::uint64_t entry_address = 0;
    std::uint64_t program_header_count = 0;
    std::vector<ElfSegment> segments;
    std::vector<ElfSection> sections;                              // empty when the file has none
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dynamic;  // up to DT_NULL
    std::vector<ElfSymbol> dynamic_symbols;                        // the null symbol first
    ByteRange dynamic_strings;

    [[nodiscard]] std::size_t address_size() const { return wide ? 8 : 4; }
    [[nodiscard]] const ElfSegment* segment(unsigned segment_type) const {
        for (const ElfSegment& s : segments) {
            if (s.type == segment_type) return &s;
        }
        return nullptr;
    }
    [[nodiscard]] bool has(std::uint64_t tag) const {
        return std::any_of(dynamic.begin(), dynamic.end(),
                           [tag](const auto& entry) { return entry.first == tag; });
    }
    // The first entry's value, as the loader takes it; 0 when there is none.
    [[nodiscard]] std::uint64_t value(std::uint64_t tag) const {
        for (const auto& entry : dynamic) {
            if (entry.first == tag) return entry.second;
        }
        return 0;
    }
    // The file offset of `length` bytes at a virtual address, when one
    // loaded segment's bytes in the file hold them all.
    [[nodiscard]] bool file_offset(std::uint64_t address, std::uint64_t length,
                                   std::uint64_t& offset) const {
        for (const ElfSegment& s : segments) {
            if (s.type != kElfLoad || address < s.address) continue;
            const std::uint64_t into = address - s.address;
            if (into >= s.file_size || length > s.file_size - into) continue;
            offset = s.offset + into;
            return true;
        }
        return false;
    }
};

namespace elf_views {

inline bool fail(ReadProblem& problem, const char* text) {
    problem.problem = text;
    return false;
}

template <typename T>
bool read_header(FileImage& file, ElfImage& elf, ReadProblem& problem) {
    ByteRange header;
    if (!file.read(0, T::kHeaderSize, T::kBig, header)) {
        return fail(problem, "the ELF header is cut short");
    }
    elf.type = header.u16(T::kType);
    elf.machine = header.u16(T::kMachine);
    elf.entry_address = header.word(T::kEntry, T::kAddress);
    const std::uint64_t programs_at = header.word(T::kProgramHeadersAt, T::kAddress);
    const std::uint64_t program_entry = header.u16(T::kProgramHeaderEntry);
    elf.program_header_count = header.u16(T::kProgramHeaderCount);
    const std::uint64_t sections_at = header.word(T::kSectionHeadersAt, T::kAddress);
    const std::uint64_t section_entry = header.u16(T::kSectionHeaderEntry);
    std::uint64_t section_count = header.u16(T::kSectionHeaderCount);

    if (elf.program_header_count == kElfManyProgramHeaders) {
        return fail(problem, "it claims more program headers than the loader reads");
    }
    if (elf.program_header_count != 0) {
        ByteRange table;
        if (program_entry != T::kProgramHeaderSize) {
            return fail(problem, "its program headers are not of its class's size");
        }
        if (!file.holds_table(programs_at, elf.program_header_count, program_entry) ||
            !file.read(programs_at, elf.program_header_count * program_entry, T::kBig, table)) {
            return fail(problem, "its program headers lie beyond the end of the file");
        }
        for (std::size_t at = 0; at < table.size(); at += T::kProgramHeaderSize) {
            ElfSegment s;
            s.type = table.u32(at);
            s.flags = table.u32(at + T::kSegmentFlags);
            s.offset = table.word(at + T::kSegmentOffset, T::kAddress);
            s.address = table.word(at + T::kSegmentAddress, T::kAddress);
            s.file_size = table.word(at + T::kSegmentFileSize, T::kAddress);
            s.memory_size = table.word(at + T::kSegmentMemorySize, T::kAddress);
            s.align = table.word(at + T::kSegmentAlign, T::kAddress);
            elf.segments.push_back(s);
        }
    }

    if (sections_at == 0) return true;  // stripped of its section headers: the loader needs none
    if (section_entry != T::kSectionHeaderSize) {
        return fail(problem, "its section headers are not of its class's size");
    }
    if (section_count == 0) {
        // More sections than the header's 16 bits hold: the count is in the
        // first section header's size.
        ByteRange first;
        if (!file.read(sections_at, section_entry, T::kBig, first)) {
            return fail(problem, "its section headers lie beyond the end of the file");
        }
        section_count = first.word(T::kSectionSize, T::kAddress);
    }
    ByteRange table;
    if (!file.holds_table(sections_at, section_count, section_entry) ||
        !file.read(sections_at, section_count * section_entry, T::kBig, table)) {
        return fail(problem, "its section headers lie beyond the end of the file");
    }
    for (std::size_t at = 0; at < table.size(); at += T::kSectionHeaderSize) {
        ElfSection s;
        s.type = table.u32(at + T::kSectionType);
        s.flags = table.word(at + T::kSectionFlags, T::kAddress);
        s.address = table.word(at + T::kSectionAddress, T::kAddress);
        s.offset = table.word(at + T::kSectionOffset, T::kAddress);
        s.size = table.word(at + T::kSectionSize, T::kAddress);
        s.link = table.u32(at + T::kSectionLink);
        s.entry_size = table.word(at + T::kSectionEntrySize, T::kAddress);
        elf.sections.push_back(s);
    }
    return true;
}

// Bytes at a virtual address that the loaded segments' bytes in the file hold.
inline bool read_address(FileImage& file, const ElfImage& elf, std::uint64_t address,
                         std::uint64_t length, ByteRange& range) {
    std::uint64_t offset = 0;
    return elf.file_offset(address, length, offset) &&
           file.read(offset, length, elf.big_endian, range);
}

// How many dynamic symbols the loader's lookup can reach: the last symbol
// that a GNU hash chain holds, plus one.
template <typename T>
bool gnu_hash_count(FileImage& file, const ElfImage& elf, std::uint64_t& count,
                    ReadProblem& problem) {
    const std::uint64_t at = elf.value(kElfGnuHash);
    ByteRange head;
    if (!read_address(file, elf, at, 16, head)) {
        return fail(problem, "its GNU hash table lies outside its loaded segments");
    }
    const std::uint64_t buckets = head.u32(0);
    const std::uint64_t first_hashed = head.u32(4);
    const std::uint64_t bloom_words = head.u32(8);
    const std::uint64_t buckets_at = at + 16 + bloom_words * T::kAddress;
    ByteRange bucket_table;
    if (buckets > kLargestTableEntries || bloom_words > kLargestTableEntries ||
        !read_address(file, elf, buckets_at, buckets * 4, bucket_table)) {
        return fail(problem, "its GNU hash table lies outside its loaded segments");
    }
    std::uint64_t last = 0;
    for (std::uint64_t i = 0; i < buckets; ++i) {
        last = (std::max)(last, std::uint64_t{bucket_table.u32(static_cast<std::size_t>(i * 4))});
    }
    if (last == 0) {
        count = first_hashed;
        return true;
    }
    if (last < first_hashed) return fail(problem, "its GNU hash table is inconsistent");
    // Walk the last chain to its end: the entry with the low bit set.
    const std::uint64_t chain_at = buckets_at + buckets * 4;
    for (std::uint64_t index = last;; ++index) {
        if (index - first_hashed > kLargestTableEntries) {
            return fail(problem, "its GNU hash table is inconsistent");
        }
        ByteRange link;
        if (!read_address(file, elf, chain_at + (index - first_hashed) * 4, 4, link)) {
            return fail(problem, "its GNU hash table lies outside its loaded segments");
        }
        if ((link.u32(0) & 1U) != 0) {
            count = index + 1;
            return true;
        }
    }
}

template <typename T>
void decode_symbols(const ByteRange& table, const ByteRange& names,
                    std::vector<ElfSymbol>& symbols) {
    for (std::size_t at = 0; at + T::kSymbolSize <= table.size(); at += T::kSymbolSize) {
        ElfSymbol symbol;
        symbol.name = names.text(table.u32(at));
        symbol.value = table.word(at + T::kSymbolValue, T::kAddress);
        symbol.info = table.data()[at + T::kSymbolInfo];
        symbol.other = table.data()[at + T::kSymbolOther];
        symbol.section = table.u16(at + T::kSymbolSection);
        symbols.push_back(std::move(symbol));
    }
}

template <typename T>
bool read_dynamic(FileImage& file, ElfImage& elf, ReadProblem& problem) {
    const ElfSegment* segment = elf.segment(kElfDynamic);
    if (segment == nullptr) return fail(problem, "it has no dynamic segment");
    ByteRange bytes;
    if (segment->file_size / T::kDynamicEntrySize > kLargestTableEntries ||
        !file.read(segment->offset, segment->file_size, T::kBig, bytes)) {
        return fail(problem, "its dynamic segment lies beyond the end of the file");
    }
    for (std::size_t at = 0; at + T::kDynamicEntrySize <= bytes.size();
         at += T::kDynamicEntrySize) {
        const std::uint64_t tag = bytes.word(at, T::kAddress);
        if (tag == 0) break;  // DT_NULL
        elf.dynamic.emplace_back(tag, bytes.word(at + T::kAddress, T::kAddress));
    }

    if (!elf.has(kElfSymbols) || !elf.has(kElfStrings)) {
        return fail(problem, "it has no dynamic symbol table");
    }
    const std::uint64_t strings_size = elf.value(kElfStringsSize);
    if (strings_size > kLargestImageRead ||
        !read_address(file, elf, elf.value(kElfStrings), strings_size, elf.dynamic_strings)) {
        return fail(problem, "its dynamic string table lies outside its loaded segments");
    }
    if (elf.has(kElfSymbolSize) && elf.value(kElfSymbolSize) != T::kSymbolSize) {
        return fail(problem, "its dynamic symbols are not of its class's size");
    }
    std::uint64_t count = 0;
    if (elf.has(kElfGnuHash)) {
        if (!gnu_hash_count<T>(file, elf, count, problem)) return false;
    } else if (elf.has(kElfHash)) {
        ByteRange head;
        if (!read_address(file, elf, elf.value(kElfHash), 8, head)) {
            return fail(problem, "its hash table lies outside its loaded segments");
        }
        count = head.u32(4);  // nchain: one per symbol
    } else {
        return fail(problem, "its dynamic symbols have no hash table to be found by");
    }
    ByteRange table;
    if (count > kLargestTableEntries ||
        !read_address(file, elf, elf.value(kElfSymbols), count * T::kSymbolSize, table)) {
        return fail(problem, "its dynamic symbol table lies outside its loaded segments");
    }
    elf.dynamic_symbols.reserve(static_cast<std::size_t>(count));
    decode_symbols<T>(table, elf.dynamic_strings, elf.dynamic_symbols);

    // The section headers, where there are any, must tell the same table.
    for (const ElfSection& section : elf.sections) {
        if (section.type != kElfDynamicSymbolSection) continue;
        // Symbols past the last one a hash chain holds (undefined ones,
        // say) are in the section but out of the loader's reach.
        std::uint64_t table_offset = 0;
        const bool located =
            elf.file_offset(elf.value(kElfSymbols), count * T::kSymbolSize, table_offset);
        const bool same_table = located && section.address == elf.value(kElfSymbols) &&
                                section.offset == table_offset &&
                                section.size >= count * T::kSymbolSize;
        const bool same_names = section.link < elf.sections.size() &&
                                elf.sections[section.link].type == kElfStringSection &&
                                elf.sections[section.link].address == elf.value(kElfStrings);
        if (!same_table || !same_names) {
            return fail(problem,
                        "its section headers and its dynamic segment disagree on its dynamic "
                        "symbols");
        }
    }
    return true;
}

}  // namespace elf_views

// Calls `view` with the ElfType of a class and byte order; false when the
// header names neither.
template <typename View>
bool with_elf_type(unsigned elf_class, unsigned byte_order, View&& view) {
    if (elf_class == 1 && byte_order == 1) return view(ElfType<false, false>{});
    if (elf_class == 2 && byte_order == 1) return view(ElfType<false, true>{});
    if (elf_class == 1 && byte_order == 2) return view(ElfType<true, false>{});
    if (elf_class == 2 && byte_order == 2) return view(ElfType<true, true>{});
    return false;
}

// The header, program headers and section headers of an ELF file.
inline bool read_elf_headers(FileImage& file, ElfImage& elf, ReadProblem& problem) {
    ByteRange identity;
    if (!file.read(0, 6, false, identity)) {
        return elf_views::fail(problem, "the ELF header is cut short");
    }
    const unsigned elf_class = identity.data()[4];
    const unsigned byte_order = identity.data()[5];
    problem.problem = "its ELF header names no known class or byte order";
    return with_elf_type(elf_class, byte_order, [&](auto type) {
        using T = decltype(type);
        elf.wide = T::kWide;
        elf.big_endian = T::kBig;
        problem.problem.clear();
        return elf_views::read_header<T>(file, elf, problem);
    });
}

// Then the dynamic segment and the dynamic symbols it leads to.
inline bool read_elf_dynamic(FileImage& file, ElfImage& elf, ReadProblem& problem) {
    return with_elf_type(elf.wide ? 2 : 1, elf.big_endian ? 2 : 1, [&](auto type) {
        return elf_views::read_dynamic<decltype(type)>(file, elf, problem);
    });
}

// The symbols of the section-header tables of one type (SHT_SYMTAB, say),
// with their names; tables that do not fit the file are passed over, as
// the loader never reads them.
inline void read_elf_section_symbols(FileImage& file, const ElfImage& elf, unsigned table_type,
                                     std::vector<ElfSymbol>& symbols) {
    with_elf_type(elf.wide ? 2 : 1, elf.big_endian ? 2 : 1, [&](auto type) {
        using T = decltype(type);
        for (const ElfSection& section : elf.sections) {
            if (section.type != table_type || section.link >= elf.sections.size()) continue;
            const ElfSection& names_section = elf.sections[section.link];
            ByteRange table;
            ByteRange names;
            if (!file.holds_table(section.offset, section.size / T::kSymbolSize, T::kSymbolSize) ||
                !file.read(section.offset, section.size - section.size % T::kSymbolSize, T::kBig,
                           table) ||
                names_section.size > kLargestImageRead ||
                !file.read(names_section.offset, names_section.size, T::kBig, names)) {
                continue;
            }
            elf_views::decode_symbols<T>(table, names, symbols);
        }
        return true;
    });
}

}  // namespace marrowfinch::host::detail

// ELF libraries, read from the file's bytes: the header, the program
// headers (PT_LOAD to find addresses in the file, PT_DYNAMIC, PT_GNU_STACK),
// the dynamic section (DT_NEEDED, what runs at load and unload, the
// relocations), and the symbol tables that name it. The exports come from
// the host library's reader, so that vesk-host and Plugin::open agree on
// them. Every offset and size is checked against the file before use.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "binary/library_file.h"
#include "marrowfinch/host/library_exports.h"

namespace marrowfinch::vesk {
namespace {

namespace detail = host::detail;

constexpr unsigned kLoadSegment = 1;            // PT_LOAD
constexpr unsigned kDynamicSegment = 2;         // PT_DYNAMIC
constexpr unsigned kStackSegment = 0x6474e551;  // PT_GNU_STACK
constexpr unsigned kExecutableFlag = 1;         // PF_X
constexpr unsigned kSharedObject = 3;           // ET_DYN
constexpr unsigned kSymbolTable = 2;            // SHT_SYMTAB
constexpr unsigned kFunctionSymbol = 2;         // STT_FUNC

enum DynamicTag : std::uint64_t {
    kNeeded = 1,
    kRela = 7,
    kRelaSize = 8,
    kRelaEntry = 9,
    kStringTable = 5,
    kStringTableSize = 10,
    kInit = 12,
    kFini = 13,
    kRel = 17,
    kRelSize = 18,
    kRelEntry = 19,
    kInitArray = 25,
    kFiniArray = 26,
    kInitArraySize = 27,
    kFiniArraySize = 28,
    kPreinitArray = 32,
    kPreinitArraySize = 33,
};

// An array of pointers run at load or unload larger than this is damage.
constexpr std::uint64_t kLargestArray = std::uint64_t{1} << 20U;

struct Segment {
    unsigned type = 0;
    unsigned flags = 0;
    std::uint64_t offset = 0;
    std::uint64_t address = 0;
    std::uint64_t file_size = 0;
};

struct Symbol {
    std::string name;
    std::uint64_t value = 0;
    unsigned type = 0;
};

class ElfFile {
public:
    explicit ElfFile(detail::BinaryFile& file) : file_(file) {}

    // False with `error` set when the headers do not fit the file.
    bool read_headers(std::string& error) {
        std::vector<unsigned char> header;
        if (!file_.read(0, 52, header)) return fail(error, "its ELF header is cut short");
        wide_ = header[4] == 2;
        big_ = header[5] == 2;
        if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2))
            return fail(error, "its ELF header names no known class or byte order");
        if (wide_ && !file_.read(0, 64, header)) return fail(error, "its ELF header is cut short");
        type_ = static_cast<unsigned>(word(header, 16, 2));
        machine_ = static_cast<unsigned>(word(header, 18, 2));
        const std::uint64_t program_at = word(header, wide_ ? 32 : 28, address_size());
        sections_at_ = word(header, wide_ ? 40 : 32, address_size());
        const std::uint64_t program_entry = word(header, wide_ ? 54 : 42, 2);
        const std::uint64_t program_count = word(header, wide_ ? 56 : 44, 2);
        section_entry_ = word(header, wide_ ? 58 : 46, 2);
        section_count_ = word(header, wide_ ? 60 : 48, 2);
        if (program_count == 0) return true;
        if (program_entry < (wide_ ? 56U : 32U))
            return fail(error, "its program headers are too small");
        std::vector<unsigned char> table;
        if (program_count > file_.size() / program_entry ||
            !file_.read(program_at, program_count * program_entry, table)) {
            return fail(error, "its program headers lie beyond the end of the file");
        }
        for (std::uint64_t i = 0; i < program_count; ++i) {
            const auto at = static_cast<std::size_t>(i * program_entry);
            Segment segment;
            segment.type = static_cast<unsigned>(word(table, at, 4));
            segment.flags = static_cast<unsigned>(word(table, at + (wide_ ? 4 : 24), 4));
            segment.offset = word(table, at + (wide_ ? 8 : 4), address_size());
            segment.address = word(table, at + (wide_ ? 16 : 8), address_size());
            segment.file_size = word(table, at + (wide_ ? 32 : 16), address_size());
            segments_.push_back(segment);
        }
        return true;
    }

    [[nodiscard]] bool wide() const { return wide_; }
    [[nodiscard]] unsigned type() const { return type_; }
    [[nodiscard]] unsigned machine() const { return machine_; }
    [[nodiscard]] std::size_t address_size() const { return wide_ ? 8 : 4; }
    [[nodiscard]] const std::vector<Segment>& segments() const { return segments_; }

    [[nodiscard]] std::uint64_t word(const std::vector<unsigned char>& bytes, std::size_t at,
                                     std::size_t width) const {
        return detail::word(bytes, at, width, big_);
    }

    // The file offset of a virtual address that a loaded segment's bytes in
    // the file hold, with how many of them follow it.
    bool file_offset(std::uint64_t address, std::uint64_t& offset, std::uint64_t& available) const {
        for (const Segment& segment : segments_) {
            if (segment.type != kLoadSegment || address < segment.address ||
                address - segment.address >= segment.file_size) {
                continue;
            }
            offset = segment.offset + (address - segment.address);
            available = segment.file_size - (address - segment.address);
            return file_.holds(offset, 0);
        }
        return false;
    }

    // Bytes at a virtual address, or false when the file does not hold them
    // all (the rest of a segment, past its file size, is zeros in memory).
    bool read_at_address(std::uint64_t address, std::uint64_t length,
                         std::vector<unsigned char>& bytes) const {
        std::uint64_t offset = 0;
        std::uint64_t available = 0;
        return file_offset(address, offset, available) && length <= available &&
               file_.read(offset, length, bytes);
    }

    // The dynamic section's entries, in file order.
    bool read_dynamic(std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries,
                      std::string& error) const {
        for (const Segment& segment : segments_) {
            if (segment.type != kDynamicSegment) continue;
            std::vector<unsigned char> bytes;
            if (!file_.read(segment.offset, segment.file_size, bytes))
                return fail(error, "its dynamic section lies beyond the end of the file");
            const std::size_t entry = 2 * address_size();
            for (std::size_t at = 0; at + entry <= bytes.size(); at += entry) {
                const std::uint64_t tag = word(bytes, at, address_size());
                if (tag == 0) break;  // DT_NULL
                entries.emplace_back(tag, word(bytes, at + address_size(), address_size()));
            }
            return true;
        }
        return true;  // no dynamic section: nothing needed, nothing run
    }

    // Every symbol of the tables of one section type (SHT_SYMTAB or
    // SHT_DYNSYM), with its name; false when there is no such table.
    bool read_symbols(unsigned table_type, std::vector<Symbol>& symbols) const {
        const std::uint64_t header_size = wide_ ? 64 : 40;
        if (sections_at_ == 0 || section_entry_ != header_size || section_count_ == 0 ||
            section_count_ > file_.size() / header_size) {
            return false;
        }
        std::vector<unsigned char> sections;
        if (!file_.read(sections_at_, section_count_ * header_size, sections)) return false;
        // sh_offset and sh_size: 4 bytes each in ELF32, 8 in ELF64.
        const auto field = [&](std::uint64_t index, std::size_t at32, std::size_t at64) {
            const auto base = static_cast<std::size_t>(index * header_size);
            return word(sections, base + (wide_ ? at64 : at32), address_size());
        };
        bool found = false;
        for (std::uint64_t index = 0; index < section_count_; ++index) {
            const auto base = static_cast<std::size_t>(index * header_size);
            if (word(sections, base + 4, 4) != table_type) continue;
            const std::uint64_t names_index = word(sections, base + (wide_ ? 40 : 24), 4);
            if (names_index >= section_count_) continue;
            std::vector<unsigned char> table;
            std::vector<unsigned char> names;
            const std::uint64_t symbol_size = wide_ ? 24 : 16;
            const std::uint64_t table_size = field(index, 20, 32);
            const std::uint64_t names_size = field(names_index, 20, 32);
            if (table_size > detail::kLargestTable || names_size > detail::kLargestTable ||
                !file_.read(field(index, 16, 24), table_size - table_size % symbol_size, table) ||
                !file_.read(field(names_index, 16, 24), names_size, names)) {
                continue;
            }
            found = true;
            for (std::size_t at = 0; at < table.size(); at += symbol_size) {
                Symbol symbol;
                symbol.name = detail::table_name(names, word(table, at, 4));
                symbol.value = word(table, at + (wide_ ? 8 : 4), address_size());
                symbol.type = table[at + (wide_ ? 4 : 12)] & 0xFU;
                symbols.push_back(std::move(symbol));
            }
        }
        return found;
    }

private:
    static bool fail(std::string& error, const char* problem) {
        error = problem;
        return false;
    }

    detail::BinaryFile& file_;
    bool wide_ = false;
    bool big_ = false;
    unsigned type_ = 0;
    unsigned machine_ = 0;
    std::uint64_t sections_at_ = 0;
    std::uint64_t section_entry_ = 0;
    std::uint64_t section_count_ = 0;
    std::vector<Segment> segments_;
};

class Dynamic {
public:
    explicit Dynamic(std::vector<std::pair<std::uint64_t, std::uint64_t>> entries)
        : entries_(std::move(entries)) {}
    [[nodiscard]] bool has(std::uint64_t tag) const {
        return std::ranges::any_of(entries_,
                                   [tag](const auto& entry) { return entry.first == tag; });
    }
    // The first entry's value, as the loader takes it.
    [[nodiscard]] std::uint64_t get(std::uint64_t tag) const {
        for (const auto& entry : entries_) {
            if (entry.first == tag) return entry.second;
        }
        return 0;
    }
    [[nodiscard]] std::vector<std::uint64_t> all(std::uint64_t tag) const {
        std::vector<std::uint64_t> values;
        for (const auto& entry : entries_) {
            if (entry.first == tag) values.push_back(entry.second);
        }
        return values;
    }

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries_;
};

// Where the dynamic relocations put an address: location to target. A
// RELATIVE relocation's target is its addend; one with a symbol adds the
// symbol's value. REL entries keep the addend in the word they relocate.
std::map<std::uint64_t, std::uint64_t> relocation_targets(const ElfFile& elf,
                                                          const Dynamic& dynamic,
                                                          const std::vector<Symbol>& symbols) {
    std::map<std::uint64_t, std::uint64_t> targets;
    const std::size_t word = elf.address_size();
    const auto read_table = [&](std::uint64_t table_tag, std::uint64_t size_tag,
                                std::uint64_t entry_tag, bool with_addend) {
        if (!dynamic.has(table_tag) || !dynamic.has(size_tag)) return;
        const std::uint64_t size = dynamic.get(size_tag);
        const std::uint64_t smallest = (with_addend ? 3 : 2) * word;
        const std::uint64_t entry = dynamic.has(entry_tag) ? dynamic.get(entry_tag) : smallest;
        std::vector<unsigned char> bytes;
        if (entry < smallest || size > detail::kLargestTable ||
            !elf.read_at_address(dynamic.get(table_tag), size - size % entry, bytes)) {
            return;
        }
        for (std::size_t at = 0; at < bytes.size(); at += entry) {
            const std::uint64_t location = elf.word(bytes, at, word);
            const std::uint64_t info = elf.word(bytes, at + word, word);
            const std::uint64_t symbol = elf.wide() ? info >> 32U : info >> 8U;
            std::uint64_t target = 0;
            if (with_addend) {
                target = elf.word(bytes, at + 2 * word, word);
            } else {
                std::vector<unsigned char> in_place;
                if (elf.read_at_address(location, word, in_place))
                    target = elf.word(in_place, 0, word);
            }
            if (symbol != 0 && symbol < symbols.size()) target += symbols[symbol].value;
            if (!elf.wide()) target &= 0xFFFFFFFFU;
            targets[location] = target;
        }
    };
    read_table(kRela, kRelaSize, kRelaEntry, true);
    read_table(kRel, kRelSize, kRelEntry, false);
    return targets;
}

// The function addresses an array of pointers holds once relocated.
std::vector<std::uint64_t> pointer_array(const ElfFile& elf, const Dynamic& dynamic,
                                         const std::map<std::uint64_t, std::uint64_t>& relocated,
                                         std::uint64_t array_tag, std::uint64_t size_tag) {
    if (!dynamic.has(array_tag) || !dynamic.has(size_tag)) return {};
    const std::uint64_t start = dynamic.get(array_tag);
    const std::uint64_t size = dynamic.get(size_tag);
    if (size == 0 || size > kLargestArray) return {};
    std::vector<unsigned char> bytes;
    if (!elf.read_at_address(start, size, bytes)) {
        // Beyond the file (in .bss, say): the relocations alone tell.
        bytes.assign(static_cast<std::size_t>(size), 0);
    }
    const std::size_t word = elf.address_size();
    std::vector<std::uint64_t> entries;
    for (std::uint64_t at = 0; at + word <= size; at += word) {
        const auto found = relocated.find(start + at);
        const std::uint64_t value = found != relocated.end()
                                        ? found->second
                                        : elf.word(bytes, static_cast<std::size_t>(at), word);
        // 0 and -1 are the markers some linkers leave; they run nothing.
        if (value == 0 || value == ~std::uint64_t{0} || (word == 4 && value == 0xFFFFFFFFU))
            continue;
        entries.push_back(value);
    }
    return entries;
}

std::string name_at(const std::map<std::uint64_t, std::string>& names, std::uint64_t address) {
    const auto found = names.find(address);
    return found == names.end() ? std::string() : found->second;
}

// GCC's crtbeginS/crtendS and crti/crtn: what every shared library built
// with GCC or Clang on Linux carries. One of each, no more.
void classify(std::vector<LoadTimeCode>& code, bool has_names) {
    std::map<std::string, int> seen;
    const std::map<std::string, std::string> toolchain = {{"_init", "DT_INIT"},
                                                          {"_fini", "DT_FINI"},
                                                          {"frame_dummy", "init array"},
                                                          {"__do_global_dtors_aux", "fini array"}};
    std::map<std::string, int> per_place;
    for (const LoadTimeCode& entry : code) ++per_place[entry.where];
    for (LoadTimeCode& entry : code) {
        if (!entry.name.empty()) {
            const auto known = toolchain.find(entry.name);
            const bool is_toolchain =
                known != toolchain.end() && known->second == entry.where && ++seen[entry.name] == 1;
            entry.origin =
                is_toolchain ? LoadTimeCode::Origin::toolchain : LoadTimeCode::Origin::own;
            continue;
        }
        // No names: DT_INIT and DT_FINI are the toolchain's unless a linker
        // option says otherwise, which no name can show here; a lone
        // entry in the init or fini array is taken for the toolchain's pair.
        const bool lone_array_entry =
            (entry.where == "init array" || entry.where == "fini array") &&
            per_place[entry.where] == 1;
        if (!has_names &&
            (entry.where == "DT_INIT" || entry.where == "DT_FINI" || lone_array_entry)) {
            entry.origin = LoadTimeCode::Origin::unknown;
        } else {
            entry.origin = LoadTimeCode::Origin::own;
        }
    }
}

}  // namespace

std::optional<LibraryFile> read_elf_library(const std::string& path, std::string& error) {
    detail::LibraryFile opened;
    if (opened.open(path).status != detail::FileOpenStatus::opened) {
        error = "cannot open it";
        return std::nullopt;
    }
    detail::BinaryFile bytes(opened);
    ElfFile elf(bytes);
    if (!elf.read_headers(error)) return std::nullopt;

    LibraryFile file;
    file.kind = host::sniff_file_kind(path);
    file.machine = host::elf_machine_name(elf.machine());
    file.word_bits = elf.wide() ? 64 : 32;
    file.is_shared_library = elf.type() == kSharedObject;

    host::LibraryExports exports;
    detail::read_elf_exports(bytes, exports);
    if (exports.status != host::LibraryReadStatus::ok) {
        error = exports.problem;
        return std::nullopt;
    }
    file.exports = std::move(exports.exports);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    if (!elf.read_dynamic(entries, error)) return std::nullopt;
    const Dynamic dynamic(std::move(entries));
    std::vector<unsigned char> strings;
    const std::uint64_t strings_size = dynamic.get(kStringTableSize);
    if (dynamic.has(kNeeded) &&
        (strings_size > detail::kLargestTable ||
         !elf.read_at_address(dynamic.get(kStringTable), strings_size, strings))) {
        error = "its dynamic string table lies outside its loaded segments";
        return std::nullopt;
    }
    for (const std::uint64_t name : dynamic.all(kNeeded))
        file.imports.push_back(detail::table_name(strings, name));
    for (const Segment& segment : elf.segments()) {
        if (segment.type == kStackSegment)
            file.elf_executable_stack = (segment.flags & kExecutableFlag) != 0;
    }

    // Functions by address: the full symbol table where the file keeps
    // one, the dynamic one always.
    std::vector<Symbol> static_symbols;
    std::vector<Symbol> dynamic_symbols;
    elf.read_symbols(kSymbolTable, static_symbols);
    elf.read_symbols(detail::kElfSymbolTableDynamic, dynamic_symbols);
    file.has_symbol_table = static_symbols.size() > 1;  // beyond the null symbol
    std::map<std::uint64_t, std::string> names;
    for (const std::vector<Symbol>* table : {&static_symbols, &dynamic_symbols}) {
        for (const Symbol& symbol : *table) {
            if (symbol.value != 0 && !symbol.name.empty() && symbol.type == kFunctionSymbol)
                names.emplace(symbol.value, symbol.name);
        }
    }

    const auto add = [&](const std::string& where, std::uint64_t address) {
        file.load_time_code.push_back(
            {where, name_at(names, address), address, LoadTimeCode::Origin::unknown});
    };
    if (dynamic.has(kInit)) add("DT_INIT", dynamic.get(kInit));
    if (dynamic.has(kFini)) add("DT_FINI", dynamic.get(kFini));
    const std::map<std::uint64_t, std::uint64_t> relocated =
        relocation_targets(elf, dynamic, dynamic_symbols);
    struct PointerArray {
        const char* where;
        std::uint64_t array_tag;
        std::uint64_t size_tag;
    };
    const PointerArray arrays[] = {
        {"pre-init array", kPreinitArray, kPreinitArraySize},
        {"init array", kInitArray, kInitArraySize},
        {"fini array", kFiniArray, kFiniArraySize},
    };
    for (const PointerArray& array : arrays) {
        for (const std::uint64_t address :
             pointer_array(elf, dynamic, relocated, array.array_tag, array.size_tag)) {
            add(array.where, address);
        }
    }
    classify(file.load_time_code, file.has_symbol_table);
    return file;
}

}  // namespace marrowfinch::vesk

// ELF libraries, as the checker reads them over the host library's views
// (marrowfinch/host/detail/elf_image.h): the imports (DT_NEEDED), what runs
// at load and unload and the relocations that say where, and the symbol
// tables that name it. The exports and the verdict come from the host
// library's reader, so that vesk-host and Plugin::open agree on them.
#include <algorithm>
#include <map>

#include "binary/library_file.h"
#include "marrowfinch/host/library_exports.h"

namespace marrowfinch::vesk {
namespace {

namespace detail = host::detail;

constexpr unsigned kExecutableFlag = 1;  // PF_X
constexpr unsigned kFunctionSymbol = 2;  // STT_FUNC

enum DynamicTag : std::uint64_t {
    kRela = 7,
    kRelaSize = 8,
    kRelaEntry = 9,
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

// The file's views, and bytes at its virtual addresses.
struct ElfFile {
    detail::FileImage& file;
    const detail::ElfImage& elf;

    [[nodiscard]] std::size_t address_size() const { return elf.address_size(); }
    [[nodiscard]] bool wide() const { return elf.wide; }
    bool read_at_address(std::uint64_t address, std::uint64_t length,
                         detail::ByteRange& bytes) const {
        return detail::elf_views::read_address(file, elf, address, length, bytes);
    }
};

// Where the dynamic relocations put an address: location to target. A
// RELATIVE relocation's target is its addend; one with a symbol adds the
// symbol's value. REL entries keep the addend in the word they relocate.
std::map<std::uint64_t, std::uint64_t> relocation_targets(
    const ElfFile& elf, const std::vector<detail::ElfSymbol>& symbols) {
    const detail::ElfImage& dynamic = elf.elf;
    std::map<std::uint64_t, std::uint64_t> targets;
    const std::size_t word = elf.address_size();
    const auto read_table = [&](std::uint64_t table_tag, std::uint64_t size_tag,
                                std::uint64_t entry_tag, bool with_addend) {
        if (!dynamic.has(table_tag) || !dynamic.has(size_tag)) return;
        const std::uint64_t size = dynamic.value(size_tag);
        const std::uint64_t smallest = (with_addend ? 3 : 2) * word;
        const std::uint64_t entry = dynamic.has(entry_tag) ? dynamic.value(entry_tag) : smallest;
        detail::ByteRange bytes;
        if (entry < smallest || size / entry > detail::kLargestTableEntries ||
            !elf.read_at_address(dynamic.value(table_tag), size - size % entry, bytes)) {
            return;
        }
        for (std::size_t at = 0; at + entry <= bytes.size(); at += entry) {
            const std::uint64_t location = bytes.word(at, word);
            const std::uint64_t info = bytes.word(at + word, word);
            const std::uint64_t symbol = elf.wide() ? info >> 32U : info >> 8U;
            std::uint64_t target = 0;
            if (with_addend) {
                target = bytes.word(at + 2 * word, word);
            } else {
                detail::ByteRange in_place;
                if (elf.read_at_address(location, word, in_place)) target = in_place.word(0, word);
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
std::vector<std::uint64_t> pointer_array(const ElfFile& elf,
                                         const std::map<std::uint64_t, std::uint64_t>& relocated,
                                         std::uint64_t array_tag, std::uint64_t size_tag) {
    const detail::ElfImage& dynamic = elf.elf;
    if (!dynamic.has(array_tag) || !dynamic.has(size_tag)) return {};
    const std::uint64_t start = dynamic.value(array_tag);
    const std::uint64_t size = dynamic.value(size_tag);
    if (size == 0 || size > kLargestArray) return {};
    // Beyond the file (in .bss, say): the relocations alone tell, over zeros.
    detail::ByteRange bytes;
    elf.read_at_address(start, size, bytes);
    const std::size_t word = elf.address_size();
    std::vector<std::uint64_t> entries;
    for (std::uint64_t at = 0; at + word <= size; at += word) {
        const auto found = relocated.find(start + at);
        const std::uint64_t value = found != relocated.end()
                                        ? found->second
                                        : bytes.word(static_cast<std::size_t>(at), word);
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
    detail::FileImage image(opened);
    detail::ElfImage elf;
    host::LibraryExports exports;
    detail::read_elf_exports(image, exports, elf);
    if (exports.status != host::LibraryReadStatus::ok) {
        error = exports.problem;
        return std::nullopt;
    }
    const ElfFile view{image, elf};

    LibraryFile file;
    file.kind = detail::sniff_file(opened);
    file.machine = host::elf_machine_name(elf.machine);
    file.word_bits = elf.wide ? 64 : 32;
    file.is_shared_library = elf.type == detail::kElfSharedObject;
    file.exports = std::move(exports.exports);
    for (const auto& [tag, value] : elf.dynamic) {
        if (tag == detail::kElfNeeded) file.imports.push_back(elf.dynamic_strings.text(value));
    }
    if (const detail::ElfSegment* stack = elf.segment(detail::kElfGnuStack)) {
        file.elf_executable_stack = (stack->flags & kExecutableFlag) != 0;
    }

    // Functions by address: the full symbol table where the file keeps
    // one, the dynamic one always.
    std::vector<detail::ElfSymbol> static_symbols;
    detail::read_elf_section_symbols(image, elf, detail::kElfSymbolSection, static_symbols);
    file.has_symbol_table = static_symbols.size() > 1;  // beyond the null symbol
    std::map<std::uint64_t, std::string> names;
    for (const std::vector<detail::ElfSymbol>* table : {&static_symbols, &elf.dynamic_symbols}) {
        for (const detail::ElfSymbol& symbol : *table) {
            if (symbol.value != 0 && !symbol.name.empty() && symbol.type() == kFunctionSymbol)
                names.emplace(symbol.value, symbol.name);
        }
    }

    const auto add = [&](const std::string& where, std::uint64_t address) {
        file.load_time_code.push_back(
            {where, name_at(names, address), address, LoadTimeCode::Origin::unknown});
    };
    if (elf.has(kInit)) add("DT_INIT", elf.value(kInit));
    if (elf.has(kFini)) add("DT_FINI", elf.value(kFini));
    const std::map<std::uint64_t, std::uint64_t> relocated =
        relocation_targets(view, elf.dynamic_symbols);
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
             pointer_array(view, relocated, array.array_tag, array.size_tag)) {
            add(array.where, address);
        }
    }
    classify(file.load_time_code, file.has_symbol_table);
    return file;
}

}  // namespace marrowfinch::vesk

// ELF libraries through LIEF. The pre-init, init and fini arrays are read
// here from the file's bytes and its relocations: LIEF 0.9 gives the words
// as the file stores them, which are 0 where the linker leaves the address
// to a relative relocation (lld does), and no name for them.
#include <LIEF/ELF.hpp>

#include <map>

#include "binary/library_file.h"

namespace marrowfinch::vesk {
namespace {

namespace elf = LIEF::ELF;

// Addresses of functions by name: the full symbol table where the file
// keeps one, the dynamic one always.
std::map<std::uint64_t, std::string> function_names(const elf::Binary& binary) {
    std::map<std::uint64_t, std::string> names;
    const auto add = [&names](const elf::Symbol& symbol) {
        if (symbol.value() == 0 || symbol.name().empty()) return;
        if (symbol.type() != elf::ELF_SYMBOL_TYPES::STT_FUNC) return;
        names.emplace(symbol.value(), symbol.name());
    };
    for (const elf::Symbol& symbol : binary.static_symbols()) add(symbol);
    for (const elf::Symbol& symbol : binary.dynamic_symbols()) add(symbol);
    return names;
}

std::uint64_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i) {
        value |= std::uint64_t{bytes[at + i]} << (8U * i);
    }
    return value;
}

// The function addresses an array of pointers holds once relocated.
std::vector<std::uint64_t> pointer_array(const elf::Binary& binary, elf::DYNAMIC_TAGS array_tag,
                                         elf::DYNAMIC_TAGS size_tag, std::size_t word) {
    if (!binary.has(array_tag) || !binary.has(size_tag)) return {};
    const std::uint64_t start = binary.get(array_tag).value();
    const std::uint64_t size = binary.get(size_tag).value();
    if (size == 0 || size > (1U << 20U)) return {};
    std::vector<std::uint8_t> bytes;
    try {
        bytes = binary.get_content_from_virtual_address(start, size);
    } catch (const std::exception&) {
        // Beyond the file (in .bss, say): the relocations alone tell.
        bytes.assign(size, 0);
    }
    std::map<std::uint64_t, std::uint64_t> relocated;
    for (const elf::Relocation& relocation : binary.dynamic_relocations()) {
        const std::uint64_t at = relocation.address();
        if (at < start || at >= start + size) continue;
        auto target = static_cast<std::uint64_t>(relocation.addend());
        if (relocation.has_symbol()) target += relocation.symbol().value();
        relocated[at] = target;
    }
    std::vector<std::uint64_t> entries;
    for (std::uint64_t at = start; at + word <= start + size; at += word) {
        const auto found = relocated.find(at);
        const std::uint64_t value =
            found != relocated.end() ? found->second : word_at(bytes, at - start, word);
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
    std::unique_ptr<elf::Binary> binary;
    try {
        binary = elf::Parser::parse(path);
    } catch (const std::exception& failure) {
        error = std::string("LIEF cannot read it as ELF: ") + failure.what();
        return std::nullopt;
    }
    if (!binary) {
        error = "LIEF cannot read it as ELF";
        return std::nullopt;
    }
    LibraryFile file;
    file.kind = host::sniff_file_kind(path);
    file.machine = host::elf_machine_name(static_cast<unsigned>(binary->header().machine_type()));
    file.word_bits = binary->type() == elf::ELF_CLASS::ELFCLASS64 ? 64 : 32;
    file.is_shared_library = binary->header().file_type() == elf::E_TYPE::ET_DYN;

    for (const elf::Symbol& symbol : binary->dynamic_symbols()) {
        const bool defined = symbol.shndx() != 0;
        const bool global = symbol.binding() == elf::SYMBOL_BINDINGS::STB_GLOBAL ||
                            symbol.binding() == elf::SYMBOL_BINDINGS::STB_WEAK;
        const bool visible = symbol.visibility() == elf::ELF_SYMBOL_VISIBILITY::STV_DEFAULT ||
                             symbol.visibility() == elf::ELF_SYMBOL_VISIBILITY::STV_PROTECTED;
        if (defined && global && visible && !symbol.name().empty())
            file.exports.push_back(symbol.name());
    }
    for (const elf::DynamicEntry& entry : binary->dynamic_entries()) {
        if (const auto* library = dynamic_cast<const elf::DynamicEntryLibrary*>(&entry)) {
            file.imports.push_back(library->name());
        }
    }
    for (const elf::Segment& segment : binary->segments()) {
        if (segment.type() == elf::SEGMENT_TYPES::PT_GNU_STACK) {
            file.elf_executable_stack = (static_cast<unsigned>(segment.flags()) &
                                         static_cast<unsigned>(elf::ELF_SEGMENT_FLAGS::PF_X)) != 0;
        }
    }

    const std::map<std::uint64_t, std::string> names = function_names(*binary);
    file.has_symbol_table = binary->static_symbols().size() > 0;
    const auto add = [&](const std::string& where, std::uint64_t address) {
        file.load_time_code.push_back(
            {where, name_at(names, address), address, LoadTimeCode::Origin::unknown});
    };
    if (binary->has(elf::DYNAMIC_TAGS::DT_INIT))
        add("DT_INIT", binary->get(elf::DYNAMIC_TAGS::DT_INIT).value());
    if (binary->has(elf::DYNAMIC_TAGS::DT_FINI))
        add("DT_FINI", binary->get(elf::DYNAMIC_TAGS::DT_FINI).value());
    const std::size_t word = file.word_bits == 64 ? 8 : 4;
    for (const std::uint64_t address : pointer_array(*binary, elf::DYNAMIC_TAGS::DT_PREINIT_ARRAY,
                                                     elf::DYNAMIC_TAGS::DT_PREINIT_ARRAYSZ, word)) {
        add("pre-init array", address);
    }
    for (const std::uint64_t address : pointer_array(*binary, elf::DYNAMIC_TAGS::DT_INIT_ARRAY,
                                                     elf::DYNAMIC_TAGS::DT_INIT_ARRAYSZ, word)) {
        add("init array", address);
    }
    for (const std::uint64_t address : pointer_array(*binary, elf::DYNAMIC_TAGS::DT_FINI_ARRAY,
                                                     elf::DYNAMIC_TAGS::DT_FINI_ARRAYSZ, word)) {
        add("fini array", address);
    }
    classify(file.load_time_code, file.has_symbol_table);
    return file;
}

}  // namespace marrowfinch::vesk

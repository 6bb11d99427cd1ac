// PE libraries through LIEF, with the COFF symbol table read by our own
// code (coff_symbols.h) to name what runs at load.
//
// What runs when a DLL is loaded or unloaded: its entry point, called by
// the loader on process and thread attach and detach, and its TLS
// callbacks. A MinGW DLL's entry point is the C runtime's
// DllMainCRTStartup, which runs the constructor list (__CTOR_LIST__) and
// then DllMain: the runtime's own do-nothing DllMain (from its dllmain.c)
// unless the library brings one of its own.
#include <LIEF/PE.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "binary/coff_symbols.h"
#include "binary/library_file.h"

namespace marrowfinch::vesk {
namespace {

namespace pe = LIEF::PE;

// Names that mark an entry point as the toolchain's. The match is exact, and a match also makes
// read_pe_library go on to DllMain and the constructor and destructor lists.
const std::set<std::string>& runtime_entry_points() {
    static const std::set<std::string> names = {"DllMainCRTStartup", "_DllMainCRTStartup",
                                                "__DllMainCRTStartup", "_CRT_INIT"};
    return names;
}

// The runtime's TLS callbacks (tlssup.c, tlsthrd.c) and constructors
// (the frame registration of crtbegin).
const std::set<std::string>& runtime_callbacks() {
    // Consulted by named_code for list entries and TLS callbacks alike. A runtime function that
    // has a symbol but is absent from this set is reported as the library's own code.
    static const std::set<std::string> names = {"__dyn_tls_init",       "__dyn_tls_dtor",
                                                "__mingw_TLScallback",  "register_frame_ctor",
                                                "__gcc_register_frame", "__gcc_deregister_frame"};
    return names;
}

// Looks symbols up by address and by name. It keeps pointers into the vector given to the
// constructor, so that vector must outlive this object and must not be changed meanwhile.
class Names {
public:
    explicit Names(const std::vector<CoffSymbol>& symbols) {
        for (const CoffSymbol& symbol : symbols) {
            // Names that begin with a dot, such as .text, are section symbols. They can share an
            // address with the first function of the section and would then hide its name.
            if (symbol.rva == 0 || symbol.name.empty() || symbol.name.front() == '.') continue;
            // Several symbols may share one address, and all are kept, though at() returns just
            // one of them. For a repeated name, by_name_ keeps the first symbol in table order.
            by_rva_.emplace(symbol.rva, &symbol);
            by_name_.emplace(symbol.name, &symbol);
        }
    }
    [[nodiscard]] const CoffSymbol* at(std::uint64_t rva) const {
        const auto found = by_rva_.find(rva);
        return found == by_rva_.end() ? nullptr : found->second;
    }
    [[nodiscard]] const CoffSymbol* named(const std::string& name) const {
        const auto found = by_name_.find(name);
        return found == by_name_.end() ? nullptr : found->second;
    }

private:
    std::multimap<std::uint64_t, const CoffSymbol*> by_rva_;
    std::map<std::string, const CoffSymbol*> by_name_;
};

// Puts a 64-bit little-endian word together byte by byte, so neither alignment nor the host's byte
// order matters. Bytes past the end count as zero: 34 12 alone gives 0x1234, and an empty vector
// gives 0.
std::uint64_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8 && at + i < bytes.size(); ++i)
        value |= std::uint64_t{bytes[at + i]} << (8U * i);
    return value;
}

// The functions in a MinGW constructor or destructor list: -1, the
// entries, 0.
std::vector<std::uint64_t> function_list(const pe::Binary& binary, const CoffSymbol* list) {
    // Every way out returns this vector, so a missing list, a 32-bit file, an unreadable address
    // and a list without its leading -1 all look like an empty list. The entries are read as
    // 8-byte words, which fits PE32+ only.
    std::vector<std::uint64_t> entries;
    if (list == nullptr || binary.optional_header().magic() != pe::PE_TYPE::PE32_PLUS)
        return entries;
    std::vector<std::uint8_t> bytes;
    try {
        // Asks for 256 words, 2048 bytes: the leading -1 and at most 255 further words. That
        // bounds the walk even if no closing 0 is found.
        bytes = binary.get_content_from_virtual_address(list->rva, std::uint64_t{8} * 256,
                                                        LIEF::Binary::VA_TYPES::RVA);
    } catch (const std::exception&) {
        return entries;
    }
    // An empty read gives 0 from word_at, and a short one has zero high bytes, so neither passes
    // for the marker.
    if (word_at(bytes, 0) != ~std::uint64_t{0}) return entries;
    // The list holds absolute addresses, while symbols are indexed by RVA. With an image base of
    // 0x180000000, the entry 0x180001450 becomes 0x1450, which Names::at can look up.
    const std::uint64_t base = binary.optional_header().imagebase();
    // Starts after the marker and takes whole words only, so a cut-off last word is never read as
    // an address.
    for (std::size_t at = 8; at + 8 <= bytes.size(); at += 8) {
        const std::uint64_t value = word_at(bytes, at);
        if (value == 0) break;
        entries.push_back(value - base);
    }
    return entries;
}

// Gives an RVA its name and origin. Without a symbol there the origin stays unknown; with one, the
// code is the toolchain's if runtime_callbacks lists the name, and otherwise the library's own.
LoadTimeCode named_code(const Names& names, const std::string& where, std::uint64_t rva) {
    LoadTimeCode code{where, {}, rva, LoadTimeCode::Origin::unknown};
    if (const CoffSymbol* symbol = names.at(rva)) {
        code.name = symbol->name;
        code.origin = runtime_callbacks().contains(symbol->name) ? LoadTimeCode::Origin::toolchain
                                                                 : LoadTimeCode::Origin::own;
    }
    return code;
}

}  // namespace

// Collects the header facts first, then the symbols, and last the code that runs at load, since
// that code can be named only through the symbols.
std::optional<LibraryFile> read_pe_library(const std::string& path, std::string& error) {
    std::unique_ptr<pe::Binary> binary;
    try {
        // A failed parse can show itself as an exception or as a null pointer; both become an
        // error text and an empty result.
        binary = pe::Parser::parse(path);
    } catch (const std::exception& failure) {
        error = std::string("LIEF cannot read it as PE: ") + failure.what();
        return std::nullopt;
    }
    if (!binary) {
        error = "LIEF cannot read it as PE";
        return std::nullopt;
    }
    LibraryFile file;
    file.kind = host::sniff_file_kind(path);
    const pe::Header& header = binary->header();
    const pe::OptionalHeader& optional = binary->optional_header();
    file.machine = host::pe_machine_name(static_cast<unsigned>(header.machine()));
    file.word_bits = optional.magic() == pe::PE_TYPE::PE32_PLUS ? 64 : 32;
    file.is_shared_library = header.has_characteristic(pe::HEADER_CHARACTERISTICS::IMAGE_FILE_DLL);
    file.pe_protections = PeProtections{
        optional.has(pe::DLL_CHARACTERISTICS::IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE),
        optional.has(pe::DLL_CHARACTERISTICS::IMAGE_DLL_CHARACTERISTICS_HIGH_ENTROPY_VA),
        optional.has(pe::DLL_CHARACTERISTICS::IMAGE_DLL_CHARACTERISTICS_NX_COMPAT)};
    if (binary->has_exports()) {
        for (const pe::ExportEntry& entry : binary->get_export().entries())
            file.exports.push_back(entry.name());
    }
    if (binary->has_imports()) {
        for (const pe::Import& import : binary->imports()) file.imports.push_back(import.name());
    }

    // A COFF symbol gives its place as a section number and an offset into that section. The
    // section addresses must therefore stay in the order of the section table.
    std::vector<std::uint32_t> section_rvas;
    for (const pe::Section& section : binary->sections()) {
        section_rvas.push_back(static_cast<std::uint32_t>(section.virtual_address()));
    }
    const std::vector<CoffSymbol> symbols = read_coff_symbols(
        path, header.pointerto_symbol_table(), header.numberof_symbols(), section_rvas);
    // With no symbols, as in a stripped DLL, the entry point and TLS callbacks are still listed,
    // but with an empty name and an unknown origin.
    file.has_symbol_table = !symbols.empty();
    // Points into `symbols`, which is declared before it and so is destroyed after it.
    const Names names(symbols);

    // A DLL may have no entry point, which the header states as address 0; nothing is then
    // recorded for it.
    if (const std::uint32_t entry = optional.addressof_entrypoint(); entry != 0) {
        LoadTimeCode code{"entry point", {}, entry, LoadTimeCode::Origin::unknown};
        if (const CoffSymbol* symbol = names.at(entry)) {
            code.name = symbol->name;
            code.origin = runtime_entry_points().contains(symbol->name)
                              ? LoadTimeCode::Origin::toolchain
                              : LoadTimeCode::Origin::own;
        }
        file.load_time_code.push_back(code);
        // Only a recognised runtime entry point is known to run DllMain and the lists. An entry
        // point of the library's own is already recorded as such, and for an unnamed one nothing
        // can be said about what it calls.
        if (code.origin == LoadTimeCode::Origin::toolchain) {
            // What the runtime's entry point runs in turn.
            if (const CoffSymbol* dll_main = names.named("DllMain")) {
                // The name DllMain is the same for the runtime's default and a library's own, so
                // the source file recorded with the symbol decides between them.
                const bool runtime_default = dll_main->source_file == "dllmain.c";
                file.load_time_code.push_back({"called from the entry point:", "DllMain",
                                               dll_main->rva,
                                               runtime_default ? LoadTimeCode::Origin::toolchain
                                                               : LoadTimeCode::Origin::own});
            }
            // A missing list symbol arrives here as null and yields no entries, so no check is
            // needed before the call.
            for (const std::uint64_t rva : function_list(*binary, names.named("__CTOR_LIST__"))) {
                file.load_time_code.push_back(named_code(names, "constructor list", rva));
            }
            for (const std::uint64_t rva : function_list(*binary, names.named("__DTOR_LIST__"))) {
                file.load_time_code.push_back(named_code(names, "destructor list", rva));
            }
        }
    }
    if (binary->has_tls()) {
        const std::uint64_t base = optional.imagebase();
        // Callbacks are absolute addresses too, and need the image base taken off before the
        // lookup. They are recorded whatever the entry point turned out to be.
        for (const std::uint64_t callback : binary->tls().callbacks()) {
            file.load_time_code.push_back(named_code(names, "TLS callback", callback - base));
        }
    }
    return file;
}

}  // namespace marrowfinch::vesk

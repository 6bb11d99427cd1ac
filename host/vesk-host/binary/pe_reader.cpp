// PE libraries, read from the file's bytes: the headers and the section
// table (through the host library's reader, which also gives the exports),
// the import and TLS directories, and the COFF symbol table
// (coff_symbols.h) to name what runs at load. Every offset and size is
// checked against the file before use.
//
// What runs when a DLL is loaded or unloaded: its entry point, called by
// the loader on process and thread attach and detach, and its TLS
// callbacks. A MinGW DLL's entry point is the C runtime's
// DllMainCRTStartup, which runs the constructor list (__CTOR_LIST__) and
// then DllMain: the runtime's own do-nothing DllMain (from its dllmain.c)
// unless the library brings one of its own.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "binary/coff_symbols.h"
#include "binary/library_file.h"
#include "marrowfinch/host/library_exports.h"

namespace marrowfinch::vesk {
namespace {

namespace detail = host::detail;

constexpr std::size_t kImportDirectory = 1;
constexpr std::size_t kTlsDirectory = 9;
constexpr unsigned kDllFlag = 0x2000;      // IMAGE_FILE_DLL
constexpr unsigned kDynamicBase = 0x40;    // IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
constexpr unsigned kHighEntropyVa = 0x20;  // ..._HIGH_ENTROPY_VA
constexpr unsigned kNxCompat = 0x100;      // ..._NX_COMPAT
// More imported libraries or TLS callbacks than this are damage.
constexpr std::size_t kLongestList = 4096;

// Up to `length` bytes at a relative virtual address, as many as the
// section's bytes in the file hold; false when it holds none.
bool read_at_rva(detail::BinaryFile& file, const detail::PeLayout& layout, std::uint64_t rva,
                 std::uint64_t length, std::vector<unsigned char>& bytes) {
    if (rva > 0xFFFFFFFFU) return false;
    for (const detail::PeSection& section : layout.sections) {
        if (rva < section.virtual_address || rva - section.virtual_address >= section.file_size)
            continue;
        const std::uint64_t into = rva - section.virtual_address;
        const std::uint64_t available = section.file_size - into;
        return file.read(section.file_offset + into, (std::min)(length, available), bytes);
    }
    return false;
}

// The NUL-terminated name at a relative virtual address.
std::string name_at_rva(detail::BinaryFile& file, const detail::PeLayout& layout,
                        std::uint64_t rva) {
    std::vector<unsigned char> bytes;
    if (!read_at_rva(file, layout, rva, 4096, bytes)) return {};
    bytes.push_back(0);
    return detail::table_name(bytes, 0);
}

const detail::PeDirectory* directory(const detail::PeLayout& layout, std::size_t index) {
    if (index >= layout.directories.size() || layout.directories[index].address == 0)
        return nullptr;
    return &layout.directories[index];
}

std::vector<std::string> imported_libraries(detail::BinaryFile& file,
                                            const detail::PeLayout& layout) {
    std::vector<std::string> names;
    const detail::PeDirectory* imports = directory(layout, kImportDirectory);
    if (imports == nullptr) return names;
    // Descriptors of 20 bytes, the last one all zeros; the name at 12.
    for (std::uint64_t at = imports->address; names.size() < kLongestList; at += 20) {
        std::vector<unsigned char> descriptor;
        if (!read_at_rva(file, layout, at, 20, descriptor) || descriptor.size() < 20) break;
        const std::uint64_t name = detail::word(descriptor, 12, 4, false);
        const std::uint64_t lookup = detail::word(descriptor, 0, 4, false);
        const std::uint64_t thunks = detail::word(descriptor, 16, 4, false);
        if (name == 0 && lookup == 0 && thunks == 0) break;
        names.push_back(name_at_rva(file, layout, name));
    }
    return names;
}

// The TLS callbacks' addresses: a list of virtual addresses ending in 0.
std::vector<std::uint64_t> tls_callbacks(detail::BinaryFile& file, const detail::PeLayout& layout,
                                         std::uint64_t image_base) {
    std::vector<std::uint64_t> callbacks;
    const detail::PeDirectory* tls = directory(layout, kTlsDirectory);
    if (tls == nullptr) return callbacks;
    const std::size_t word = layout.wide ? 8 : 4;
    std::vector<unsigned char> bytes;
    if (!read_at_rva(file, layout, tls->address, 4 * word, bytes) || bytes.size() < 4 * word)
        return callbacks;
    const std::uint64_t list = detail::word(bytes, 3 * word, word, false);
    if (list < image_base) return callbacks;
    if (!read_at_rva(file, layout, list - image_base, kLongestList * word, bytes)) return callbacks;
    for (std::size_t at = 0; at + word <= bytes.size(); at += word) {
        const std::uint64_t callback = detail::word(bytes, at, word, false);
        if (callback == 0) break;
        callbacks.push_back(callback - image_base);
    }
    return callbacks;
}

const std::set<std::string>& runtime_entry_points() {
    static const std::set<std::string> names = {"DllMainCRTStartup", "_DllMainCRTStartup",
                                                "__DllMainCRTStartup", "_CRT_INIT"};
    return names;
}

// The runtime's TLS callbacks (tlssup.c, tlsthrd.c) and constructors
// (the frame registration of crtbegin).
const std::set<std::string>& runtime_callbacks() {
    static const std::set<std::string> names = {"__dyn_tls_init",       "__dyn_tls_dtor",
                                                "__mingw_TLScallback",  "register_frame_ctor",
                                                "__gcc_register_frame", "__gcc_deregister_frame"};
    return names;
}

class Names {
public:
    explicit Names(const std::vector<CoffSymbol>& symbols) {
        for (const CoffSymbol& symbol : symbols) {
            if (symbol.rva == 0 || symbol.name.empty() || symbol.name.front() == '.') continue;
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

// The functions in a MinGW constructor or destructor list: -1, the
// entries, 0; at most 256 words, within the section's bytes in the file.
std::vector<std::uint64_t> function_list(detail::BinaryFile& file, const detail::PeLayout& layout,
                                         std::uint64_t image_base, const CoffSymbol* list) {
    std::vector<std::uint64_t> entries;
    if (list == nullptr || !layout.wide) return entries;
    std::vector<unsigned char> bytes;
    if (!read_at_rva(file, layout, list->rva, std::uint64_t{8} * 256, bytes) || bytes.size() < 8 ||
        detail::word(bytes, 0, 8, false) != ~std::uint64_t{0}) {
        return entries;
    }
    for (std::size_t at = 8; at + 8 <= bytes.size(); at += 8) {
        const std::uint64_t value = detail::word(bytes, at, 8, false);
        if (value == 0) break;
        entries.push_back(value - image_base);
    }
    return entries;
}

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

std::optional<LibraryFile> read_pe_library(const std::string& path, std::string& error) {
    detail::LibraryFile opened;
    if (opened.open(path).status != detail::FileOpenStatus::opened) {
        error = "cannot open it";
        return std::nullopt;
    }
    detail::BinaryFile bytes(opened);
    const detail::PeLayout layout = detail::read_pe_layout(bytes, error);
    if (!error.empty()) return std::nullopt;
    std::vector<unsigned char> header;
    std::vector<unsigned char> optional;
    if (!bytes.read(layout.header_offset, 24, header) ||
        !bytes.read(layout.optional_header_offset, layout.optional_header_size, optional) ||
        optional.size() < 72) {
        error = "its optional header is cut short";
        return std::nullopt;
    }
    LibraryFile file;
    file.kind = host::sniff_file_kind(path);
    file.machine = host::pe_machine_name(layout.machine);
    file.word_bits = layout.wide ? 64 : 32;
    file.is_shared_library = (detail::word(header, 22, 2, false) & kDllFlag) != 0;
    const auto dll_characteristics = static_cast<unsigned>(detail::word(optional, 70, 2, false));
    file.pe_protections = PeProtections{(dll_characteristics & kDynamicBase) != 0,
                                        (dll_characteristics & kHighEntropyVa) != 0,
                                        (dll_characteristics & kNxCompat) != 0};
    const std::uint64_t image_base =
        layout.wide ? detail::word(optional, 24, 8, false) : detail::word(optional, 28, 4, false);

    host::LibraryExports exports;
    detail::read_pe_exports(bytes, exports);
    if (exports.status != host::LibraryReadStatus::ok) {
        error = exports.problem;
        return std::nullopt;
    }
    file.exports = std::move(exports.exports);
    file.imports = imported_libraries(bytes, layout);

    std::vector<std::uint32_t> section_rvas;
    for (const detail::PeSection& section : layout.sections)
        section_rvas.push_back(section.virtual_address);
    const std::vector<CoffSymbol> symbols = read_coff_symbols(
        path, static_cast<std::uint32_t>(detail::word(header, 12, 4, false)),
        static_cast<std::uint32_t>(detail::word(header, 16, 4, false)), section_rvas);
    file.has_symbol_table = !symbols.empty();
    const Names names(symbols);

    if (const auto entry = static_cast<std::uint32_t>(detail::word(optional, 16, 4, false));
        entry != 0) {
        LoadTimeCode code{"entry point", {}, entry, LoadTimeCode::Origin::unknown};
        if (const CoffSymbol* symbol = names.at(entry)) {
            code.name = symbol->name;
            code.origin = runtime_entry_points().contains(symbol->name)
                              ? LoadTimeCode::Origin::toolchain
                              : LoadTimeCode::Origin::own;
        }
        file.load_time_code.push_back(code);
        if (code.origin == LoadTimeCode::Origin::toolchain) {
            // What the runtime's entry point runs in turn.
            if (const CoffSymbol* dll_main = names.named("DllMain")) {
                const bool runtime_default = dll_main->source_file == "dllmain.c";
                file.load_time_code.push_back({"called from the entry point:", "DllMain",
                                               dll_main->rva,
                                               runtime_default ? LoadTimeCode::Origin::toolchain
                                                               : LoadTimeCode::Origin::own});
            }
            for (const std::uint64_t rva :
                 function_list(bytes, layout, image_base, names.named("__CTOR_LIST__"))) {
                file.load_time_code.push_back(named_code(names, "constructor list", rva));
            }
            for (const std::uint64_t rva :
                 function_list(bytes, layout, image_base, names.named("__DTOR_LIST__"))) {
                file.load_time_code.push_back(named_code(names, "destructor list", rva));
            }
        }
    }
    for (const std::uint64_t callback : tls_callbacks(bytes, layout, image_base))
        file.load_time_code.push_back(named_code(names, "TLS callback", callback));
    return file;
}

}  // namespace marrowfinch::vesk

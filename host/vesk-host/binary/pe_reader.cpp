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
#include <map>
#include <set>

#include "binary/library_file.h"
#include "marrowfinch/host/library_exports.h"

namespace marrowfinch::vesk {
namespace {

namespace detail = host::detail;
using detail::CoffSymbol;

constexpr unsigned kDynamicBase = 0x40;    // IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE
constexpr unsigned kHighEntropyVa = 0x20;  // ..._HIGH_ENTROPY_VA
constexpr unsigned kNxCompat = 0x100;      // ..._NX_COMPAT
// More imported libraries or TLS callbacks than this are damage.
constexpr std::size_t kLongestList = 4096;

struct PeFile {
    detail::FileImage& file;
    const detail::PeImage& pe;

    // Up to `length` bytes at a relative virtual address, as many as the
    // section's bytes in the file hold; false when it holds none.
    bool read_up_to(std::uint64_t rva, std::uint64_t length, detail::ByteRange& bytes) const {
        std::uint64_t offset = 0;
        std::uint64_t available = 0;
        return pe.file_offset(rva, offset, available) &&
               file.read(offset, (std::min)(length, available), false, bytes);
    }
    [[nodiscard]] std::string text_at(std::uint64_t rva) const {
        std::string text;
        detail::read_rva_text(file, pe, rva, text);
        return text;
    }
};

std::vector<std::string> imported_libraries(const PeFile& file) {
    std::vector<std::string> names;
    const detail::PeDirectory imports = file.pe.directory(detail::kPeImportDirectory);
    if (imports.address == 0) return names;
    // Descriptors of 20 bytes, the last one all zeros; the name at 12.
    for (std::uint64_t at = imports.address; names.size() < kLongestList; at += 20) {
        detail::ByteRange descriptor;
        if (!file.read_up_to(at, 20, descriptor) || descriptor.size() < 20) break;
        const std::uint64_t name = descriptor.u32(12);
        if (name == 0 && descriptor.u32(0) == 0 && descriptor.u32(16) == 0) break;
        names.push_back(file.text_at(name));
    }
    return names;
}

// The TLS callbacks' addresses: a list of virtual addresses ending in 0.
std::vector<std::uint64_t> tls_callbacks(const PeFile& file) {
    std::vector<std::uint64_t> callbacks;
    const detail::PeDirectory tls = file.pe.directory(detail::kPeTlsDirectory);
    if (tls.address == 0) return callbacks;
    const std::size_t word = file.pe.wide ? 8 : 4;
    const std::uint64_t image_base = file.pe.image_base;
    detail::ByteRange bytes;
    if (!file.read_up_to(tls.address, 4 * word, bytes) || bytes.size() < 4 * word) return callbacks;
    const std::uint64_t list = bytes.word(3 * word, word);
    if (list < image_base || !file.read_up_to(list - image_base, kLongestList * word, bytes)) {
        return callbacks;
    }
    for (std::size_t at = 0; at + word <= bytes.size(); at += word) {
        const std::uint64_t callback = bytes.word(at, word);
        if (callback == 0) break;
        callbacks.push_back(callback - image_base);
    }
    return callbacks;
}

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

// The functions in a MinGW constructor or destructor list: -1, the
// entries, 0; at most 256 words, within the section's bytes in the file.
std::vector<std::uint64_t> function_list(const PeFile& file, const CoffSymbol* list) {
    std::vector<std::uint64_t> entries;
    if (list == nullptr || !file.pe.wide) return entries;
    detail::ByteRange bytes;
    if (!file.read_up_to(list->rva, std::uint64_t{8} * 256, bytes) || bytes.size() < 8 ||
        bytes.u64(0) != ~std::uint64_t{0}) {
        return entries;
    }
    for (std::size_t at = 8; at + 8 <= bytes.size(); at += 8) {
        const std::uint64_t value = bytes.u64(at);
        if (value == 0) break;
        entries.push_back(value - file.pe.image_base);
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

std::optional<LibraryFile> read_pe_library(const std::string& path, std::string& error) {
    detail::LibraryFile opened;
    if (opened.open(path).status != detail::FileOpenStatus::opened) {
        error = "cannot open it";
        return std::nullopt;
    }
    detail::FileImage image(opened);
    detail::PeImage pe;
    std::vector<detail::PeExport> pe_exports;
    host::LibraryExports exports;
    detail::read_pe_exports(image, exports, pe, pe_exports);
    if (exports.status != host::LibraryReadStatus::ok) {
        error = exports.problem;
        return std::nullopt;
    }
    const PeFile view{image, pe};
    LibraryFile file;
    file.kind = detail::sniff_file(opened);
    file.machine = host::pe_machine_name(pe.machine);
    file.word_bits = pe.wide ? 64 : 32;
    file.is_shared_library = (pe.characteristics & detail::kPeDll) != 0;
    file.pe_protections = PeProtections{(pe.dll_characteristics & kDynamicBase) != 0,
                                        (pe.dll_characteristics & kHighEntropyVa) != 0,
                                        (pe.dll_characteristics & kNxCompat) != 0};
    file.exports = std::move(exports.exports);
    file.imports = imported_libraries(view);

    std::vector<CoffSymbol> symbols;
    detail::ReadProblem unread;  // a symbol table past the end names nothing
    detail::read_coff_symbols(image, pe, symbols, unread);
    file.has_symbol_table = !symbols.empty();
    const Names names(symbols);

    if (const std::uint32_t entry = pe.entry_point; entry != 0) {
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
            for (const std::uint64_t rva : function_list(view, names.named("__CTOR_LIST__"))) {
                file.load_time_code.push_back(named_code(names, "constructor list", rva));
            }
            for (const std::uint64_t rva : function_list(view, names.named("__DTOR_LIST__"))) {
                file.load_time_code.push_back(named_code(names, "destructor list", rva));
            }
        }
    }
    for (const std::uint64_t callback : tls_callbacks(view))
        file.load_time_code.push_back(named_code(names, "TLS callback", callback));
    return file;
}

}  // namespace marrowfinch::vesk

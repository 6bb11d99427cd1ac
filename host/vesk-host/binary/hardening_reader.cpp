#include "binary/hardening_reader.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "marrowfinch/host/library_exports.h"

namespace marrowfinch::vesk {
namespace {

// Little-endian fields of the file, read through the host library's
// bounded reader; a field past the end throws, and read_hardening turns
// that into its error.
class Fields {
public:
    explicit Fields(host::detail::BinaryFile& file) : file_(file) {}

    [[nodiscard]] std::uint64_t field(std::uint64_t at, unsigned width) const {
        if (!file_.read(at, width, bytes_)) throw CutShort{};
        return host::detail::word(bytes_, 0, width, false);
    }
    [[nodiscard]] std::uint64_t u16(std::uint64_t at) const { return field(at, 2); }
    [[nodiscard]] std::uint64_t u32(std::uint64_t at) const { return field(at, 4); }
    [[nodiscard]] std::uint64_t u64(std::uint64_t at) const { return field(at, 8); }
    [[nodiscard]] bool starts_with(std::uint64_t at, const char* text, std::size_t length) const {
        return file_.read(at, length, bytes_) && std::memcmp(bytes_.data(), text, length) == 0;
    }

    struct CutShort {};

private:
    host::detail::BinaryFile& file_;
    mutable std::vector<unsigned char> bytes_;
};

// ELF: the program headers only, as the loader reads them.
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::uint32_t kPtNote = 4;
constexpr std::uint32_t kPtGnuStack = 0x6474e551;
constexpr std::uint32_t kPtGnuRelro = 0x6474e552;
constexpr std::uint32_t kPtGnuProperty = 0x6474e553;
constexpr std::uint32_t kPfX = 1;
constexpr std::uint64_t kDtBindNow = 24;
constexpr std::uint64_t kDtFlags = 30;
constexpr std::uint64_t kDfBindNow = 8;
constexpr std::uint64_t kDtFlags1 = 0x6ffffffb;
constexpr std::uint64_t kDf1Now = 1;
constexpr std::uint32_t kNtGnuPropertyType0 = 5;
constexpr std::uint32_t kX86Feature1And = 0xc0000002;
constexpr std::uint32_t kAarch64Feature1And = 0xc0000000;

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// The GNU property note's feature bits, from one note segment.
void read_property_notes(const Fields& file, std::uint64_t at, std::uint64_t size,
                         std::uint64_t alignment, ElfHardening& elf) {
    alignment = alignment == 8 ? 8 : 4;
    const std::uint64_t end = at + size;
    while (at + 12 <= end) {
        const std::uint64_t name_size = file.u32(at);
        const std::uint64_t desc_size = file.u32(at + 4);
        const std::uint64_t type = file.u32(at + 8);
        const std::uint64_t desc = align_up(at + 12 + name_size, alignment);
        if (type == kNtGnuPropertyType0 && name_size == 4 && file.starts_with(at + 12, "GNU", 4)) {
            for (std::uint64_t p = desc; p + 8 <= desc + desc_size;) {
                const std::uint64_t property = file.u32(p);
                const std::uint64_t data_size = file.u32(p + 4);
                if (data_size >= 4 && property == kX86Feature1And) {
                    const std::uint64_t bits = file.u32(p + 8);
                    elf.ibt = (bits & 1U) != 0;
                    elf.shstk = (bits & 2U) != 0;
                } else if (data_size >= 4 && property == kAarch64Feature1And) {
                    const std::uint64_t bits = file.u32(p + 8);
                    elf.bti = (bits & 1U) != 0;
                    elf.pac = (bits & 2U) != 0;
                }
                p += 8 + align_up(data_size, 8);  // 64-bit files pad each to 8 bytes
            }
        }
        at = align_up(desc + desc_size, alignment);
    }
}

ElfHardening read_elf(const Fields& file) {
    ElfHardening elf;
    const std::uint64_t machine = file.u16(0x12);
    elf.machine = machine == 62    ? ElfHardening::Machine::x86_64
                  : machine == 183 ? ElfHardening::Machine::aarch64
                                   : ElfHardening::Machine::other;
    const std::uint64_t headers = file.u64(0x20);
    const std::uint64_t entry_size = file.u16(0x36);
    const std::uint64_t count = file.u16(0x38);
    bool has_stack_header = false;
    bool has_property_segment = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t header = headers + i * entry_size;
        const auto type = static_cast<std::uint32_t>(file.u32(header));
        const std::uint64_t flags = file.u32(header + 4);
        const std::uint64_t offset = file.u64(header + 8);
        const std::uint64_t size = file.u64(header + 32);
        const std::uint64_t alignment = file.u64(header + 48);
        if (type == kPtGnuStack) {
            has_stack_header = true;
            elf.executable_stack = (flags & kPfX) != 0;
        } else if (type == kPtGnuRelro) {
            elf.relro = true;
        } else if (type == kPtGnuProperty) {
            has_property_segment = true;
            read_property_notes(file, offset, size, alignment, elf);
        } else if (type == kPtDynamic) {
            for (std::uint64_t at = offset; at + 16 <= offset + size; at += 16) {
                const std::uint64_t tag = file.u64(at);
                const std::uint64_t value = file.u64(at + 8);
                if (tag == 0) break;
                if (tag == kDtBindNow || (tag == kDtFlags && (value & kDfBindNow) != 0) ||
                    (tag == kDtFlags1 && (value & kDf1Now) != 0)) {
                    elf.bind_now = true;
                }
            }
        }
    }
    // Without a PT_GNU_PROPERTY segment the note may still sit in a PT_NOTE.
    if (!has_property_segment) {
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t header = headers + i * entry_size;
            if (file.u32(header) == kPtNote) {
                read_property_notes(file, file.u64(header + 8), file.u64(header + 32),
                                    file.u64(header + 48), elf);
            }
        }
    }
    if (!has_stack_header) elf.executable_stack = true;
    return elf;
}

// PE: the optional header, the load configuration and the debug directory.
constexpr std::uint64_t kGuardCf = 0x4000;
constexpr std::uint64_t kHighEntropyVa = 0x0020;
constexpr std::uint64_t kDebugTypeExDllCharacteristics = 20;
constexpr std::uint64_t kExCetCompat = 0x01;
constexpr std::size_t kPeDebugDirectory = 6;
constexpr std::size_t kPeLoadConfigDirectory = 10;

PeHardening read_pe(const Fields& file, const host::detail::PeLayout& layout) {
    PeHardening pe;
    pe.is_64_bit = layout.wide;
    const std::uint64_t characteristics = file.u16(layout.optional_header_offset + 70);
    pe.guard_cf = (characteristics & kGuardCf) != 0;
    pe.high_entropy_va = (characteristics & kHighEntropyVa) != 0;
    auto directory = [&](std::size_t index) {
        return index < layout.directories.size() ? layout.directories[index]
                                                 : host::detail::PeDirectory{};
    };

    // The load configuration: its SecurityCookie field, if its Size reaches it.
    const host::detail::PeDirectory config_entry = directory(kPeLoadConfigDirectory);
    std::uint64_t config = 0;
    if (config_entry.address != 0 && config_entry.size != 0 &&
        layout.file_offset(config_entry.address, config)) {
        const std::uint64_t cookie_field = pe.is_64_bit ? 0x58 : 0x3c;
        const unsigned width = pe.is_64_bit ? 8 : 4;
        if (file.u32(config) >= cookie_field + width) {
            pe.security_cookie = file.field(config + cookie_field, width) != 0;
        }
    }
    // The debug directory: an entry of extended DLL characteristics.
    const host::detail::PeDirectory debug_entry = directory(kPeDebugDirectory);
    std::uint64_t debug = 0;
    if (debug_entry.address == 0 || !layout.file_offset(debug_entry.address, debug)) return pe;
    for (std::uint64_t at = debug; at + 28 <= debug + debug_entry.size; at += 28) {
        if (file.u32(at + 12) != kDebugTypeExDllCharacteristics || file.u32(at + 16) < 4) continue;
        const std::uint64_t data = file.u32(at + 24);  // PointerToRawData
        pe.cet_compat = (file.u32(data) & kExCetCompat) != 0;
    }
    return pe;
}

}  // namespace

std::optional<Hardening> read_hardening(const std::string& path, std::string& error) {
    host::detail::LibraryFile opened;
    if (opened.open(path).status != host::detail::FileOpenStatus::opened) {
        error = "cannot open the file";
        return std::nullopt;
    }
    host::detail::BinaryFile binary(opened);
    const Fields file(binary);
    try {
        Hardening result;
        if (file.starts_with(0,
                             "\x7f"
                             "ELF",
                             4)) {
            if (file.field(4, 1) != 2 || file.field(5, 1) != 1) {
                error = "not a 64-bit little-endian ELF file";
                return std::nullopt;
            }
            result.elf = read_elf(file);
            return result;
        }
        if (file.starts_with(0, "MZ", 2)) {
            const host::detail::PeLayout layout = host::detail::read_pe_layout(binary, error);
            if (!error.empty()) return std::nullopt;
            result.pe = read_pe(file, layout);
            return result;
        }
        error = "neither an ELF nor a PE file";
    } catch (const Fields::CutShort&) {
        error = "the file ends inside its headers";
    }
    return std::nullopt;
}

}  // namespace marrowfinch::vesk

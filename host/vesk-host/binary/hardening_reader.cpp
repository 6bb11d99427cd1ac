// The protections as the loader finds them, over the host library's views
// of the file (marrowfinch/host/detail/elf_image.h and pe_image.h): ELF of
// either class and byte order by its program headers and dynamic segment,
// PE by its headers, load configuration and debug directory.
#include "binary/hardening_reader.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "marrowfinch/host/library_exports.h"

namespace marrowfinch::vesk {
namespace {

namespace detail = host::detail;

constexpr std::uint32_t kPfX = 1;
constexpr std::uint64_t kDtBindNow = 24;
constexpr std::uint64_t kDtFlags = 30;
constexpr std::uint64_t kDfBindNow = 8;
constexpr std::uint64_t kDf1Now = 1;
constexpr std::uint32_t kNtGnuPropertyType0 = 5;
constexpr std::uint32_t kX86Feature1And = 0xc0000002;
constexpr std::uint32_t kAarch64Feature1And = 0xc0000000;

// Rounds up to a multiple of the alignment: 17 at 8 gives 24, while 16 stays 16. An alignment of 0
// or 1 returns the value as it is, which also avoids a division by zero.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// The GNU property note's feature bits, from one note segment's bytes.
void read_property_notes(const detail::ByteRange& notes, std::uint64_t alignment,
                         ElfHardening& elf) {
    // An alignment other than 8, such as a header's 0, 1 or 16, is taken as 4, so the padding
    // below has just two forms.
    alignment = alignment == 8 ? 8 : 4;
    const std::uint64_t end = notes.size();
    for (std::uint64_t at = 0; at + 12 <= end;) {
        const std::uint64_t name_size = notes.u32(at);
        const std::uint64_t desc_size = notes.u32(at + 4);
        const std::uint64_t type = notes.u32(at + 8);
        // The sizes are 32-bit fields held in 64 bits, so these sums cannot wrap. For a note at 0
        // with a name of 4 bytes the descriptor starts at 16 under either alignment.
        const std::uint64_t desc = align_up(at + 12 + name_size, alignment);
        // desc is compared with the end before end - desc is formed, since the unsigned
        // subtraction would otherwise wrap. A note that does not fit ends the walk and keeps the
        // bits found so far.
        if (name_size > end || desc_size > end || desc > end || desc_size > end - desc) break;
        if (type == kNtGnuPropertyType0 && name_size == 4 &&
            std::memcmp(notes.data() + at + 12, "GNU", 4) == 0) {
            // Each property is a type, a data size and padded data. With alignment 8, a data size
            // of 4 and x86 bits of 3, both ibt and shstk are set and p moves on by 8 + 8 = 16.
            for (std::uint64_t p = desc; p + 8 <= desc + desc_size;) {
                const std::uint64_t property = notes.u32(p);
                const std::uint64_t data_size = notes.u32(p + 4);
                if (data_size >= 4 && property == kX86Feature1And) {
                    const std::uint64_t bits = notes.u32(p + 8);
                    elf.ibt = (bits & 1U) != 0;
                    elf.shstk = (bits & 2U) != 0;
                } else if (data_size >= 4 && property == kAarch64Feature1And) {
                    const std::uint64_t bits = notes.u32(p + 8);
                    elf.bti = (bits & 1U) != 0;
                    elf.pac = (bits & 2U) != 0;
                }
                if (data_size > end) break;
                p += 8 + align_up(data_size, alignment);  // padded as the notes are
            }
        }
        at = align_up(desc + desc_size, alignment);
    }
}

// Expects the headers to be in the image already and adds the dynamic entries to it. It reports no
// failure: what cannot be read leaves its field at the default.
ElfHardening read_elf(detail::FileImage& file, detail::ElfImage& image) {
    ElfHardening elf;
    elf.machine = image.machine == host::detail::kElfX8664     ? ElfHardening::Machine::x86_64
                  : image.machine == host::detail::kElfAArch64 ? ElfHardening::Machine::aarch64
                                                               : ElfHardening::Machine::other;
    // The dynamic entries are read before the symbols they lead to: a
    // library whose symbols cannot be read still says how it binds.
    detail::ReadProblem unread;
    detail::read_elf_dynamic(file, image, unread);
    for (const auto& [tag, value] : image.dynamic) {
        // DT_BIND_NOW counts by its presence, the two flag words by one bit each. A DT_FLAGS value
        // of 10 contains 8 and counts, a value of 2 does not.
        if (tag == kDtBindNow || (tag == kDtFlags && (value & kDfBindNow) != 0) ||
            (tag == detail::kElfFlags1 && (value & kDf1Now) != 0)) {
            elf.bind_now = true;
        }
    }
    const detail::ElfSegment* stack = image.segment(detail::kElfGnuStack);
    // A missing segment counts as an executable stack. Flags of 6 (read and write) give false, 7
    // gives true.
    elf.executable_stack = stack == nullptr || (stack->flags & kPfX) != 0;
    elf.relro = image.segment(detail::kElfGnuRelro) != nullptr;
    // Without a PT_GNU_PROPERTY segment the note may still sit in a PT_NOTE.
    const bool has_property_segment = image.segment(detail::kElfGnuProperty) != nullptr;
    for (const detail::ElfSegment& segment : image.segments) {
        if (segment.type != (has_property_segment ? detail::kElfGnuProperty : detail::kElfNote))
            continue;
        detail::ByteRange notes;
        if (file.read(segment.offset, segment.file_size, image.big_endian, notes)) {
            read_property_notes(notes, segment.align, elf);
        }
    }
    return elf;
}

// PE: the optional header, the load configuration and the debug directory.
constexpr std::uint64_t kGuardCf = 0x4000;
constexpr std::uint64_t kHighEntropyVa = 0x0020;
constexpr std::uint64_t kDebugTypeExDllCharacteristics = 20;
constexpr std::uint64_t kExCetCompat = 0x01;
constexpr std::uint64_t kDebugEntrySize = 28;

// Each property stays false when its part of the file is absent or unreadable. The debug directory
// comes last because a missing one returns at once; a check added after it would be skipped.
PeHardening read_pe(detail::FileImage& file, const detail::PeImage& image) {
    PeHardening pe;
    pe.is_64_bit = image.wide;
    pe.guard_cf = (image.dll_characteristics & kGuardCf) != 0;
    pe.high_entropy_va = (image.dll_characteristics & kHighEntropyVa) != 0;

    // The load configuration: its SecurityCookie field, if its Size reaches it.
    const detail::PeDirectory config = image.directory(detail::kPeLoadConfigDirectory);
    detail::ByteRange bytes;
    if (config.address != 0 && config.size != 0 &&
        detail::read_rva(file, image, config.address, 4, bytes)) {
        const std::uint64_t cookie_field = pe.is_64_bit ? 0x58 : 0x3c;
        const unsigned width = pe.is_64_bit ? 8 : 4;
        detail::ByteRange cookie;
        // Size, the structure's first word, must cover the whole field: 0x58 + 8 = 96 bytes for a
        // 64-bit file, 0x3c + 4 = 64 for a 32-bit one. A shorter structure has no such field and
        // leaves the flag false.
        if (bytes.u32(0) >= cookie_field + width &&
            detail::read_rva(file, image, config.address + cookie_field, width, cookie)) {
            pe.security_cookie = cookie.word(0, width) != 0;
        }
    }
    // The debug directory: an entry of extended DLL characteristics.
    const detail::PeDirectory debug = image.directory(detail::kPeDebugDirectory);
    detail::ByteRange entries;
    // The size is cut to whole entries: 60 bytes give 56, two entries of 28.
    if (debug.address == 0 ||
        !detail::read_rva(file, image, debug.address, debug.size - debug.size % kDebugEntrySize,
                          entries)) {
        return pe;
    }
    for (std::size_t at = 0; at + kDebugEntrySize <= entries.size(); at += kDebugEntrySize) {
        if (entries.u32(at + 12) != kDebugTypeExDllCharacteristics || entries.u32(at + 16) < 4)
            continue;
        detail::ByteRange data;
        // The value is an offset in the file, not a relative virtual address, hence file.read and
        // not read_rva.
        if (file.read(entries.u32(at + 24), 4, false, data)) {  // PointerToRawData
            pe.cet_compat = (data.u32(0) & kExCetCompat) != 0;
        }
    }
    return pe;
}

}  // namespace

// On success exactly one of the two members is set, chosen by the sniffed format. Once the headers
// have parsed nothing more can fail, so a false property may also mean that its part of the file
// was unreadable.
std::optional<Hardening> read_hardening(const std::string& path, std::string& error) {
    detail::LibraryFile opened;
    if (opened.open(path).status != detail::FileOpenStatus::opened) {
        error = "cannot open the file";
        return std::nullopt;
    }
    detail::FileImage file(opened);
    const host::FileKind kind = detail::sniff_file(opened);
    detail::ReadProblem problem;
    Hardening result;
    if (kind.format == host::BinaryFormat::elf) {
        detail::ElfImage image;
        if (!detail::read_elf_headers(file, image, problem)) {
            error = problem.problem;
            return std::nullopt;
        }
        result.elf = read_elf(file, image);
        return result;
    }
    if (kind.format == host::BinaryFormat::pe) {
        detail::PeImage image;
        if (!detail::read_pe_headers(file, image, problem)) {
            error = problem.problem;
            return std::nullopt;
        }
        result.pe = read_pe(file, image);
        return result;
    }
    error = "neither an ELF nor a PE file";
    return std::nullopt;
}

}  // namespace marrowfinch::vesk

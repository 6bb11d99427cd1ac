// What kind of library a file is, from its first bytes alone, and whether
// this system could load it. Needs no binary reader, so every host has it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "marrowfinch/host/detail/library_file.h"
#include "marrowfinch/host/detail/system.h"

namespace marrowfinch::host {

enum class BinaryFormat { unknown, elf, pe, mach_o };

// The enumerator's name: "unknown", "elf", "pe", "mach_o".
inline std::string to_string(BinaryFormat format) {
    switch (format) {
        case BinaryFormat::unknown:
            return "unknown";
        case BinaryFormat::elf:
            return "elf";
        case BinaryFormat::pe:
            return "pe";
        case BinaryFormat::mach_o:
            return "mach_o";
    }
    return "BinaryFormat " + std::to_string(static_cast<int>(format));
}

struct FileKind {
    BinaryFormat format = BinaryFormat::unknown;
    unsigned machine = 0;     // the file's own machine code (e_machine, IMAGE_FILE_MACHINE_*)
    int word_bits = 0;        // 32 or 64; 0 when not known
    bool big_endian = false;  // an ELF file's byte order
    std::string description;  // "a PE x86-64 library", "an ELF 64-bit AArch64 library"
};

namespace detail {

inline constexpr unsigned kElfX86 = 3;
inline constexpr unsigned kElfMips = 8;
inline constexpr unsigned kElfPowerPc = 20;
inline constexpr unsigned kElfPowerPc64 = 21;
inline constexpr unsigned kElfS390 = 22;
inline constexpr unsigned kElfArm = 40;
inline constexpr unsigned kElfSparcV9 = 43;
inline constexpr unsigned kElfX8664 = 62;
inline constexpr unsigned kElfAArch64 = 183;
inline constexpr unsigned kElfRiscV = 243;
inline constexpr unsigned kPeI386 = 0x14c;
inline constexpr unsigned kPeAmd64 = 0x8664;
inline constexpr unsigned kPeArm64 = 0xaa64;
inline constexpr unsigned kPeArmNt = 0x1c4;

inline unsigned little_16(const unsigned char* bytes) {
    return bytes[0] | (unsigned{bytes[1]} << 8U);
}
inline std::uint32_t little_32(const unsigned char* bytes) {
    return bytes[0] | (std::uint32_t{bytes[1]} << 8U) | (std::uint32_t{bytes[2]} << 16U) |
           (std::uint32_t{bytes[3]} << 24U);
}

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr unsigned kNativeElf = kElfX8664;
inline constexpr unsigned kNativePe = kPeAmd64;
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr unsigned kNativeElf = kElfAArch64;
inline constexpr unsigned kNativePe = kPeArm64;
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr unsigned kNativeElf = kElfX86;
inline constexpr unsigned kNativePe = kPeI386;
#else
inline constexpr unsigned kNativeElf = 0;
inline constexpr unsigned kNativePe = 0;
#endif

inline constexpr int kNativeWordBits = sizeof(void*) == 8 ? 64 : 32;
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline constexpr bool kNativeBigEndian = true;
#else
inline constexpr bool kNativeBigEndian = false;
#endif

#if defined(_WIN32)
inline constexpr BinaryFormat kNativeFormat = BinaryFormat::pe;
#elif defined(__APPLE__)
inline constexpr BinaryFormat kNativeFormat = BinaryFormat::mach_o;
#else
inline constexpr BinaryFormat kNativeFormat = BinaryFormat::elf;
#endif

}  // namespace detail

// Names for machine codes: "x86-64", "AArch64", ...
inline std::string elf_machine_name(unsigned machine) {
    switch (machine) {
        case detail::kElfX86:
            return "x86";
        case detail::kElfMips:
            return "MIPS";
        case detail::kElfPowerPc:
            return "PowerPC";
        case detail::kElfPowerPc64:
            return "PowerPC64";
        case detail::kElfS390:
            return "s390";
        case detail::kElfSparcV9:
            return "SPARC V9";
        case detail::kElfArm:
            return "ARM";
        case detail::kElfX8664:
            return "x86-64";
        case detail::kElfAArch64:
            return "AArch64";
        case detail::kElfRiscV:
            return "RISC-V";
        default:
            return "machine " + std::to_string(machine);
    }
}

inline std::string pe_machine_name(unsigned machine) {
    switch (machine) {
        case detail::kPeI386:
            return "x86";
        case detail::kPeAmd64:
            return "x86-64";
        case detail::kPeArm64:
            return "ARM64";
        case detail::kPeArmNt:
            return "ARM";
        default:
            return "machine 0x" + [machine] {
                char text[16];
                static_cast<void>(std::snprintf(text, sizeof text, "%x", machine));
                return std::string(text);
            }();
    }
}

namespace detail {

// The kind of the file open in `file`, read from its start. An ELF or PE
// file too short for its header has its format but no class or machine.
inline FileKind sniff_file(const LibraryFile& file) {
    FileKind kind;
    std::array<unsigned char, 64> head{};
    const std::size_t length =
        file.size() < head.size() ? static_cast<std::size_t>(file.size()) : head.size();
    if (length < 4 || !file.read(0, length, head.data())) return kind;
    if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        kind.format = BinaryFormat::elf;
        const int bits = head[4] == 2 ? 64 : head[4] == 1 ? 32 : 0;
        const bool big = head[5] == 2;
        if (bits == 0 || length < (bits == 64 ? 64U : 52U) || (head[5] != 1 && head[5] != 2)) {
            kind.description = "an ELF file";
            return kind;
        }
        kind.word_bits = bits;
        kind.big_endian = big;
        kind.machine = big ? (unsigned{head[18]} << 8U) | head[19] : detail::little_16(&head[18]);
        kind.description =
            "an ELF " + std::to_string(kind.word_bits) + "-bit " +
            (big != kNativeBigEndian ? (big ? "big-endian " : "little-endian ") : "") +
            elf_machine_name(kind.machine) + " library";
        return kind;
    }
    if (head[0] == 'M' && head[1] == 'Z') {
        std::array<unsigned char, 26> pe{};
        if (length < 0x40) return kind;
        const std::uint32_t pe_offset = detail::little_32(&head[0x3C]);
        if (!file.read(pe_offset, pe.size(), pe.data())) {
            // The loader reads the header there, or refuses the file.
            kind.format = BinaryFormat::pe;
            kind.description = "a PE (Windows) library";
            return kind;
        }
        if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
            kind.description = "an MS-DOS program, not a library";
            return kind;
        }
        kind.format = BinaryFormat::pe;
        kind.machine = detail::little_16(&pe[4]);
        const unsigned magic = detail::little_16(&pe[24]);
        kind.word_bits = magic == 0x20b ? 64 : magic == 0x10b ? 32 : 0;
        kind.description = "a PE (Windows) " + std::string(kind.word_bits == 32 ? "32-bit " : "") +
                           pe_machine_name(kind.machine) + " library";
        return kind;
    }
    const std::uint32_t magic = detail::little_32(head.data());
    if (magic == 0xFEEDFACFU || magic == 0xFEEDFACEU || magic == 0xCAFEBABEU ||
        magic == 0xBEBAFECAU) {
        kind.format = BinaryFormat::mach_o;
        kind.description = "a Mach-O (macOS) library";
    }
    return kind;
}

}  // namespace detail

// `path` in UTF-8. A file of unknown kind (too short, a text, a folder)
// has the format `unknown`.
inline FileKind sniff_file_kind(const std::string& path) {
    detail::LibraryFile file;
    file.open(path);
    return detail::sniff_file(file);
}

// True when the file is a library of another system or machine, which the
// loader here would refuse: another format, class, byte order or machine
// (machine 0 included); false for files of unknown kind or class.
inline bool is_foreign(const FileKind& kind) {
    if (kind.format == BinaryFormat::unknown) return false;
    if (kind.format != detail::kNativeFormat) return true;
    if (kind.word_bits == 0) return false;
    const unsigned native =
        kind.format == BinaryFormat::elf ? detail::kNativeElf : detail::kNativePe;
    if (native == 0) return false;  // a machine this header does not know
    if (kind.machine != native || kind.word_bits != detail::kNativeWordBits) return true;
    return kind.format == BinaryFormat::elf && kind.big_endian != detail::kNativeBigEndian;
}

}  // namespace marrowfinch::host

/*
 * Picks the reader for a library file from its sniffed format, so callers need not know whether
 * they hold an ELF or a PE file. Mach-O is recognised but refused, with a reason that differs from
 * that for unknown files.
 */
#include "binary/library_file.h"

namespace marrowfinch::vesk {

std::optional<LibraryFile> read_library_file(const std::string& path, std::string& error) {
    const host::FileKind kind = host::sniff_file_kind(path);
    switch (kind.format) {
        case host::BinaryFormat::elf:
            return read_elf_library(path, error);
        case host::BinaryFormat::pe:
            return read_pe_library(path, error);
        case host::BinaryFormat::mach_o:
            error = "the binary reader does not read Mach-O libraries";
            return std::nullopt;
        case host::BinaryFormat::unknown:
            break;
    }
    error = "not an ELF, PE or Mach-O library";
    return std::nullopt;
}

}  // namespace marrowfinch::vesk

#include "binary/library_file.h"

namespace marrowfinch::vesk {

std::optional<LibraryFile> read_library_file(const std::string& path, std::string& error) {
    const FileKind kind = sniff_file_kind(path);
    switch (kind.format) {
        case BinaryFormat::elf:
            return read_elf_library(path, error);
        case BinaryFormat::pe:
            return read_pe_library(path, error);
        case BinaryFormat::mach_o:
            error = "the binary reader does not read Mach-O libraries";
            return std::nullopt;
        case BinaryFormat::unknown:
            break;
    }
    error = "not an ELF, PE or Mach-O library";
    return std::nullopt;
}

}  // namespace marrowfinch::vesk

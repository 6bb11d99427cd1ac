// What kind of library a file is, from its first bytes alone, and whether
// this system could load it. Needs no binary reader, so every build has it.
#pragma once

#include <string>

namespace marrowfinch::host {

enum class BinaryFormat { unknown, elf, pe, mach_o };

struct FileKind {
    BinaryFormat format = BinaryFormat::unknown;
    unsigned machine = 0;     // the file's own machine code (e_machine, IMAGE_FILE_MACHINE_*)
    int word_bits = 0;        // 32 or 64; 0 when not known
    std::string description;  // "a PE x86-64 library", "an ELF 64-bit AArch64 library"
};

// `path` in UTF-8.
FileKind sniff_file_kind(const std::string& path);

// True when the file is a library of another system or machine, which the
// loader here would refuse; false also for files of unknown kind, which
// the loader gets to judge.
bool is_foreign(const FileKind& kind);

// Names for machine codes: "x86-64", "AArch64", ...
std::string elf_machine_name(unsigned machine);
std::string pe_machine_name(unsigned machine);

}  // namespace marrowfinch::host

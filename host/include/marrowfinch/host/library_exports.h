// The names a library exports, read from the file alone as the loader reads
// it: the dynamic symbols an ELF library's dynamic segment leads to, the
// export directory of a PE one. Nothing is mapped for execution, so nothing
// of the library runs (no constructor, no DllMain): safe on any file, a
// third party's included. Plugin::open reads a file this way before it
// hands it to the loader, and scan_plugin_folder() reads every file of a
// folder so, so the two always agree; and both take for a library only what
// this machine's loader would map as one.
//
// C++17 and the standard library only. Every offset, count and size the
// file gives is checked against the file and against caps no real library
// reaches (detail/binary_image.h) before it is used: a damaged or hostile
// file gives `damaged` at a cost bounded by those caps, never a read
// outside what was read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "marrowfinch/host/detail/binary_image.h"
#include "marrowfinch/host/detail/elf_image.h"
#include "marrowfinch/host/detail/library_file.h"
#include "marrowfinch/host/detail/pe_image.h"
#include "marrowfinch/host/file_kind.h"

namespace marrowfinch::host {

enum class LibraryReadStatus {
    ok,             // read: `exports` holds every name the library exports
    no_such_file,   // nothing at that path
    folder,         // a folder, not a file
    unreadable,     // the file could not be opened or read (`system_error` says why)
    not_a_library,  // no library: no ELF, PE or Mach-O header, no regular file, an object
                    // file, an executable, a file of debug information (`problem` says which)
    damaged,        // a library header, but its tables do not fit the file (`problem` says which)
    not_read,       // a format whose exports this reader does not read (Mach-O)
};

// The enumerator's name: "ok", "no_such_file", "damaged", ...
inline std::string to_string(LibraryReadStatus status) {
    switch (status) {
        case LibraryReadStatus::ok:
            return "ok";
        case LibraryReadStatus::no_such_file:
            return "no_such_file";
        case LibraryReadStatus::folder:
            return "folder";
        case LibraryReadStatus::unreadable:
            return "unreadable";
        case LibraryReadStatus::not_a_library:
            return "not_a_library";
        case LibraryReadStatus::damaged:
            return "damaged";
        case LibraryReadStatus::not_read:
            return "not_read";
    }
    return "LibraryReadStatus " + std::to_string(static_cast<int>(status));
}

struct LibraryExports {
    LibraryReadStatus status = LibraryReadStatus::not_a_library;
    FileKind kind;                     // format and machine, once the header was read
    std::vector<std::string> exports;  // in the file's order; empty unless `ok`
    // PE exports that are another library's: the name, and "library.name".
    std::vector<std::pair<std::string, std::string>> forwarded;
    std::string problem;           // for `damaged` and `unreadable`: what is wrong
    std::error_code system_error;  // for `unreadable` and `no_such_file`: errno's code
    [[nodiscard]] bool has(const std::string& name) const {
        return std::find(exports.begin(), exports.end(), name) != exports.end();
    }
};

namespace detail {

inline void set_damaged(LibraryExports& result, std::string problem) {
    result.status = LibraryReadStatus::damaged;
    result.problem = std::move(problem);
}
inline void set_not_a_library(LibraryExports& result, std::string what) {
    result.status = LibraryReadStatus::not_a_library;
    result.problem = std::move(what);
}

// Power of two.
inline bool is_alignment(std::uint64_t value) { return (value & (value - 1)) == 0; }

// The loadable segments as the loader maps them, or why it would refuse.
inline bool elf_segments_load(const ElfImage& elf, std::uint64_t file_size, std::string& problem) {
    constexpr std::uint64_t kSmallestPage = 4096;
    const std::uint64_t top = elf.wide ? ~std::uint64_t{0} : 0xFFFFFFFFU;
    bool any = false;
    for (const ElfSegment& s : elf.segments) {
        if (s.type != kElfLoad) continue;
        any = true;
        if (s.file_size > s.memory_size) {
            problem = "a loadable segment holds more bytes in the file than in memory";
        } else if (s.offset > file_size || s.file_size > file_size - s.offset) {
            problem = "a loadable segment lies beyond the end of the file";
        } else if (s.memory_size > top - s.address) {
            problem = "a loadable segment wraps past the end of the address space";
        } else if ((s.address - s.offset) % kSmallestPage != 0 ||
                   (s.align > 1 &&
                    (!is_alignment(s.align) || (s.address - s.offset) % s.align != 0))) {
            problem = "a loadable segment is not aligned as the loader maps it";
        } else {
            continue;
        }
        return false;
    }
    if (!any) problem = "it has no loadable segment";
    return any;
}

// A file of debug information (objcopy --only-keep-debug) keeps a
// library's headers but none of its loaded bytes: the section at its
// dynamic segment's address holds no bytes. (A thread-local one may share
// that address in a library.)
inline bool is_debug_information(const ElfImage& elf) {
    const ElfSegment* dynamic = elf.segment(kElfDynamic);
    if (dynamic == nullptr) return false;
    return std::any_of(elf.sections.begin(), elf.sections.end(), [dynamic](const ElfSection& s) {
        return s.type == kElfNoBitsSection && (s.flags & kElfThreadLocalSection) == 0 &&
               s.address == dynamic->address && s.size != 0;
    });
}

// Reads the headers of an ELF file and, when the loader would map it as a
// library, the names its dynamic symbols export.
inline void read_elf_exports(FileImage& file, LibraryExports& result, ElfImage& elf) {
    ReadProblem problem;
    if (!read_elf_headers(file, elf, problem)) return set_damaged(result, problem.problem);
    if (elf.type == kElfRelocatable)
        return set_not_a_library(result, "an object file, not a library");
    if (elf.type == kElfExecutable)
        return set_not_a_library(result, "an executable, not a library");
    if (elf.type == kElfCore) return set_not_a_library(result, "a core dump, not a library");
    if (elf.type != kElfSharedObject) {
        return set_damaged(result, "its ELF header names no type of file the loader maps");
    }
    if (is_debug_information(elf)) {
        return set_not_a_library(result, "a file of debug information, not a library");
    }
    std::string refused;
    if (!elf_segments_load(elf, file.size(), refused)) return set_damaged(result, refused);
    if (!read_elf_dynamic(file, elf, problem)) return set_damaged(result, problem.problem);
    if ((elf.value(kElfFlags1) & kElfFlags1Pie) != 0) {
        // glibc refuses to open a position-independent executable.
        return set_not_a_library(result, "an executable, not a library");
    }
    for (const ElfSymbol& symbol : elf.dynamic_symbols) {
        if (symbol.exported() && !symbol.name.empty()) result.exports.push_back(symbol.name);
    }
    result.status = LibraryReadStatus::ok;
}

// Reads the headers of a PE file and, when the loader would map it as a
// DLL, the names it exports and those it forwards.
inline void read_pe_exports(FileImage& file, LibraryExports& result, PeImage& pe,
                            std::vector<PeExport>& exports) {
    ReadProblem problem;
    if (!read_pe_headers(file, pe, problem)) return set_damaged(result, problem.problem);
    if ((pe.characteristics & kPeDll) == 0) {
        return set_not_a_library(result, "an executable, not a library");
    }
    if (!read_pe_exports(file, pe, exports, problem)) return set_damaged(result, problem.problem);
    for (const PeExport& entry : exports) {
        if (entry.name.empty()) continue;
        if (!entry.forwarder.empty()) result.forwarded.emplace_back(entry.name, entry.forwarder);
        result.exports.push_back(entry.name);
    }
    result.status = LibraryReadStatus::ok;
}

}  // namespace detail

// The names that `file`, open already, exports. Never throws but
// std::bad_alloc.
inline LibraryExports read_library_exports(const detail::LibraryFile& file) {
    LibraryExports result;
    if (!file.is_open()) {
        result.status = LibraryReadStatus::unreadable;
        result.system_error = std::make_error_code(std::errc::bad_file_descriptor);
        result.problem = result.system_error.message();
        return result;
    }
    result.kind = detail::sniff_file(file);
    detail::FileImage image(file);
    switch (result.kind.format) {
        case BinaryFormat::elf: {
            detail::ElfImage elf;
            detail::read_elf_exports(image, result, elf);
            break;
        }
        case BinaryFormat::pe: {
            detail::PeImage pe;
            std::vector<detail::PeExport> exports;
            detail::read_pe_exports(image, result, pe, exports);
            break;
        }
        case BinaryFormat::mach_o:
            result.status = LibraryReadStatus::not_read;
            break;
        case BinaryFormat::unknown:
            result.status = LibraryReadStatus::not_a_library;
            result.problem = result.kind.description;
            break;
    }
    if (result.status != LibraryReadStatus::ok) {
        result.exports.clear();
        result.forwarded.clear();
    }
    return result;
}

namespace detail {

// What opening a file for reading said, as a LibraryExports; `ok` for a file
// that is open.
inline LibraryExports exports_of_opening(const detail::FileOpening& opening) {
    LibraryExports result;
    result.system_error = opening.error;
    switch (opening.status) {
        case detail::FileOpenStatus::opened:
            result.status = LibraryReadStatus::ok;
            break;
        case detail::FileOpenStatus::no_such_file:
            result.status = LibraryReadStatus::no_such_file;
            result.problem = opening.error.message();
            break;
        case detail::FileOpenStatus::folder:
            result.status = LibraryReadStatus::folder;
            break;
        case detail::FileOpenStatus::not_regular:
            // A device or a pipe: reading one may never end.
            result.status = LibraryReadStatus::not_a_library;
            result.problem = "not a regular file";
            break;
        case detail::FileOpenStatus::unreadable:
            result.status = LibraryReadStatus::unreadable;
            result.problem = opening.error.message();
            break;
    }
    return result;
}

}  // namespace detail

// `utf8_path` in UTF-8, opened once and read from that one descriptor or
// handle. Never throws but std::bad_alloc.
inline LibraryExports read_library_exports(const std::string& utf8_path) {
    detail::LibraryFile file;
    const detail::FileOpening opening = file.open(utf8_path);
    if (opening.status != detail::FileOpenStatus::opened)
        return detail::exports_of_opening(opening);
    return read_library_exports(file);
}

}  // namespace marrowfinch::host

// The library file itself, read without loading or running it, so that a
// library built for another system can be checked here.
#include <algorithm>
#include <regex>
#include <set>

#include "binary/library_file.h"
#include "cases/conformance_cases.h"
#include "console/symbol_names.h"
#include "console/text_display.h"

namespace marrowfinch::vesk {
namespace {

// The search for missing names and the search for extra ones both use this list. The messages say
// "five" in words, so a change to the list means changing them too.
constexpr std::string_view kEntryPoints[] = {"PluginGetRuntime", "PluginOnLoad", "PluginOnEvent",
                                             "PluginOnUnload", "PluginSetCallback"};

// What each finding of the exports asks the author to do.
constexpr const char* kMangledAdvice =
    "declare it extern \"C\": include plugin_api.h, which does, and define each entry point "
    "with exactly its signature there, since a definition whose parameters differ is a C++ "
    "overload with a mangled name, not the entry point";
constexpr const char* kNotExportedAdvice =
    "include plugin_api.h in the file that defines each entry point, so that it has C linkage "
    "and MARROWFINCH_API exports it (for a DLL, with MARROWFINCH_BUILDING_PLUGIN defined), and "
    "define each with exactly the header's signature (one whose parameters differ is a C++ "
    "overload, not the entry point); a version script or .def file must list it";
// One of the next three texts goes with a report of extra exports: the DLL text for a PE file,
// otherwise the C++ text if at least one extra name is mangled, otherwise this one.
constexpr const char* kExtraExportsAdvice =
    "make the rest static, or build with hidden visibility (-fvisibility=hidden; CMake: "
    "C_VISIBILITY_PRESET hidden), or export only the five with a version script "
    "(-Wl,--version-script=FILE: global: the five; local: *;)";
constexpr const char* kExtraCxxExportsAdvice =
    "build with -fvisibility=hidden and -fvisibility-inlines-hidden (CMake: CXX_VISIBILITY_PRESET "
    "hidden and VISIBILITY_INLINES_HIDDEN ON), which hides the inline functions and template "
    "instances of headers such as <string> that hidden visibility alone leaves exported, or "
    "export only the five with a version script (-Wl,--version-script=FILE: global: the five; "
    "local: *;)";
constexpr const char* kExtraDllExportsAdvice =
    "export nothing else with __declspec(dllexport) (a DLL that marks no export at all exports "
    "every function), or list only the five under EXPORTS in a .def file given to the linker";

// Turns an unreadable file into a failed case that carries the reader's reason. Each case calls it
// for itself, so the cases share no parsed file. The move takes the contents out of the optional
// without a copy.
LibraryFile read_or_fail(const FileCaseContext& c) {
    std::string error;
    std::optional<LibraryFile> file = read_library_file(c.library, error);
    if (!file) throw CaseFailure{"cannot read the library file: " + error};
    return std::move(*file);
}

// Symbols are shown as their source spells them, C++ names demangled.
std::string joined(const std::vector<std::string>& items, std::size_t limit = 12) {
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
        if (i > 0) text += ", ";
        text += displayable_excerpt(demangled(items[i]), 96);
    }
    // The number in brackets is the total, not the remainder: 14 items with a limit of 12 show
    // twelve names and then ", ... (14)".
    if (items.size() > limit) text += ", ... (" + std::to_string(items.size()) + ")";
    return text.empty() ? std::string("none") : text;
}

// Each entry point the file lacks, with how it is exported if at all, and
// what to do about it; empty when all five are there.
std::string missing_entry_points(const LibraryFile& file) {
    std::vector<std::string> problems;
    bool mangled = false;
    for (const std::string_view wanted : kEntryPoints) {
        if (std::find(file.exports.begin(), file.exports.end(), wanted) != file.exports.end())
            continue;
        // A decorated or prefixed form is a near miss worth naming.
        std::vector<std::string> near;
        // A near miss contains the wanted name: both _PluginOnLoad@4 and _Z12PluginOnLoadv do for
        // PluginOnLoad. An exact match does not get this far.
        for (const std::string& name : file.exports) {
            if (name.find(wanted) != std::string::npos) near.push_back(name);
        }
        // all_of is true for an empty range, so without the emptiness test an entry point that is
        // plainly absent would count as C++ and bring the mangled-name advice. A single near miss
        // that is not mangled makes this false.
        const bool cxx = !near.empty() && std::all_of(near.begin(), near.end(), [](auto& name) {
            return is_mangled_cxx_name(name);
        });
        // This stays set across the loop: one C++ near miss selects the mangled-name advice for
        // the whole message, which gives its advice once however many names are missing.
        mangled = mangled || cxx;
        problems.push_back(std::string(wanted) +
                           (near.empty() ? " is not exported"
                                         : (cxx ? " is exported only as the C++ function "
                                                : " is exported only as ") +
                                               joined(near)));
    }
    if (problems.empty()) return {};
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : ", ") + problem;
    return text + "; " + (mangled ? kMangledAdvice : kNotExportedAdvice);
}

// Missing entry points are looked for before extra exports, and the first failure ends the case. A
// library with both problems is therefore reported for the missing ones, with its exports listed
// alongside.
void exports_the_entry_points(FileCaseContext& c) {
    const LibraryFile file = read_or_fail(c);
    const std::string missing = missing_entry_points(file);
    if (!missing.empty()) throw CaseFailure{missing + " (exports: " + joined(file.exports) + ")"};
    // What the toolchain exports from every library is not the plugin's.
    static const std::set<std::string_view> kToolchainExports = {
        "_init",         "_fini",       "_edata",     "_end",   "__bss_start",
        "__bss_start__", "__bss_end__", "_bss_end__", "__end__"};
    std::vector<std::string> others;
    std::vector<std::string> toolchain;
    for (const std::string& name : file.exports) {
        if (std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) !=
            std::end(kEntryPoints)) {
            continue;
        }
        (kToolchainExports.contains(name) ? toolchain : others).push_back(name);
    }
    if (!others.empty()) {
        const bool cxx = std::any_of(others.begin(), others.end(),
                                     [](auto& name) { return is_mangled_cxx_name(name); });
        const bool pe = file.kind.format == host::BinaryFormat::pe;
        throw CaseFailure{
            "exports " + std::to_string(others.size()) + " more than the five entry points: " +
            joined(others, 8) + "; plugin_api.h asks for exactly the five: " +
            (pe ? kExtraDllExportsAdvice : (cxx ? kExtraCxxExportsAdvice : kExtraExportsAdvice))};
    }
    c.note = toolchain.empty()
                 ? "exactly the five entry points"
                 : "exactly the five entry points, and the toolchain's " + joined(toolchain);
}

std::string describe(const LoadTimeCode& code) {
    std::string text = code.where + " ";
    if (code.name.empty()) {
        // The longest text is "at 0x", 16 hex digits and the NUL, 22 characters in all, so nothing
        // is cut off.
        char address[32];
        static_cast<void>(std::snprintf(address, sizeof address, "at 0x%llx",
                                        static_cast<unsigned long long>(code.address)));
        text += address;
    } else {
        text += displayable_excerpt(demangled(code.name), 96);
    }
    return text;
}

// Sorts the load-time code by origin and fails only on the library's own. Code of unknown origin
// is named in the note instead, so a stripped library can pass with that reservation written down.
void no_code_at_load(FileCaseContext& c) {
    const LibraryFile file = read_or_fail(c);
    std::vector<std::string> own;
    std::vector<std::string> toolchain;
    std::vector<std::string> unknown;
    for (const LoadTimeCode& code : file.load_time_code) {
        // There is no default branch: an origin added to the enum needs a case here, or its code
        // would be left out of the messages.
        switch (code.origin) {
            case LoadTimeCode::Origin::own:
                own.push_back(describe(code));
                break;
            case LoadTimeCode::Origin::toolchain:
                toolchain.push_back(describe(code));
                break;
            case LoadTimeCode::Origin::unknown:
                unknown.push_back(describe(code));
                break;
        }
    }
    if (!own.empty()) {
        throw CaseFailure{"code of the library's own runs at load or unload: " + joined(own) +
                          "; a plugin may run nothing there (no constructors, static objects with "
                          "constructors or destructors, DllMain or TLS callbacks of its own)"};
    }
    if (file.load_time_code.empty()) {
        c.note = "nothing runs at load or unload";
        return;
    }
    std::string note;
    if (!toolchain.empty())
        note = "only the toolchain's own start-up and shut-down code: " + joined(toolchain);
    // At least one of the two lists has entries, since own code and an empty list were dealt with
    // above. The separator is added only when both do.
    if (!unknown.empty()) {
        if (!note.empty()) note += "; ";
        note +=
            "unnamed, the file has no symbols to tell whose it is, taken for the toolchain's: " +
            joined(unknown);
    }
    c.note = note;
}

// Matches whole file names, as each alternative has its own ^ and $: ELF libraries, MinGW DLLs,
// then the Visual C++ runtime. libstdc++.so.6, libgcc_s_seh-1.dll and, through icase,
// VCRUNTIME140.dll match. The C library does not: libc.so.6 is not listed, msvcrt.dll lacks the
// digits required after msvcr, and only the debug ucrtbased is named, not ucrtbase.dll. The
// expression is static so that it is compiled once.
bool is_compiler_runtime(const std::string& library) {
    static const std::regex runtimes(
        R"(^(libstdc\+\+|libgcc_s|libc\+\+|libc\+\+abi|libunwind|libatomic|libgomp|libquadmath|libgfortran|libobjc)\.so(\..*)?$)"
        R"(|^(libstdc\+\+-\d+|libgcc_s_[a-z0-9]+-\d+|libwinpthread-\d+|libc\+\+|libunwind|libatomic-\d+|libgomp-\d+|libssp-\d+|libquadmath-\d+)\.dll$)"
        R"(|^(vcruntime\d+(_\d+)?d?|msvcp\d+(_[a-z0-9]+)?d?|msvcr\d+d?|vcomp\d+d?|concrt\d+d?|ucrtbased)\.dll$)",
        std::regex::icase);
    return std::regex_search(library, runtimes);
}

void no_compiler_runtime(FileCaseContext& c) {
    const LibraryFile file = read_or_fail(c);
    std::vector<std::string> runtimes;
    for (const std::string& library : file.imports) {
        if (is_compiler_runtime(library)) runtimes.push_back(library);
    }
    if (!runtimes.empty()) {
        throw CaseFailure{"needs " + joined(runtimes) +
                          " at load: a C++ or compiler runtime that a host machine may not have "
                          "(link it statically or do without it: -Wl,--as-needed drops one "
                          "the library uses nothing of, -static-libstdc++ -static-libgcc link "
                          "GCC's in, and -fno-exceptions -fno-rtti leave C++ code needing "
                          "little of it); imports: " +
                          joined(file.imports)};
    }
    c.note = "imports " + joined(file.imports);
}

// The machine and word size are reported, not judged; once the file is read, only its not being a
// shared library fails the case. What is not PE is called ELF, the only other format the reader
// accepts.
void machine_and_word_size(FileCaseContext& c) {
    const LibraryFile file = read_or_fail(c);
    const std::string what = file.kind.format == host::BinaryFormat::pe ? "PE" : "ELF";
    if (!file.is_shared_library) {
        throw CaseFailure{"not a shared library: " + what + " " + std::to_string(file.word_bits) +
                          "-bit " + file.machine +
                          (file.kind.format == host::BinaryFormat::pe ? " without the DLL flag"
                                                                      : ", not ET_DYN")};
    }
    c.note =
        what + " " + std::to_string(file.word_bits) + "-bit " + file.machine + " shared library";
}

// The presence of pe_protections chooses between the two sets of checks, so a reader must set it
// for PE files and leave it empty for ELF.
void dep_and_aslr(FileCaseContext& c) {
    const LibraryFile file = read_or_fail(c);
    if (file.pe_protections) {
        const PeProtections& p = *file.pe_protections;
        std::vector<std::string> missing;
        if (!p.nx_compat) missing.emplace_back("NX_COMPAT (DEP)");
        if (!p.dynamic_base) missing.emplace_back("DYNAMIC_BASE (ASLR)");
        if (!missing.empty()) throw CaseFailure{"the DLL lacks " + joined(missing)};
        // A missing HIGH_ENTROPY_VA does not fail the case. It is mentioned for a 64-bit DLL only,
        // since a 32-bit address space has no room for it.
        c.note = std::string("NX_COMPAT, DYNAMIC_BASE") +
                 (p.high_entropy_va
                      ? ", HIGH_ENTROPY_VA"
                      : (file.word_bits == 64 ? "; no HIGH_ENTROPY_VA (64-bit ASLR)" : ""));
        return;
    }
    // The value has three states. False passes; true and absent both fail, as value_or(true) takes
    // a missing PT_GNU_STACK for an executable stack, and the message then tells the two apart.
    if (file.elf_executable_stack.value_or(true)) {
        throw CaseFailure{file.elf_executable_stack
                              ? "PT_GNU_STACK asks for an executable stack"
                              : "no PT_GNU_STACK: the loader gives an executable stack"};
    }
    c.note = "position-independent shared object, stack not executable";
}

}  // namespace

// Only appends to the list; no library is read here. The names and descriptions are repeated in
// binary_case_list.h for a vesk-host built without the binary reader, so a change to one belongs
// in the other.
void add_binary_cases(std::vector<ConformanceCase>& cases) {
    struct Entry {
        const char* name;
        const char* description;
        void (*inspect)(FileCaseContext&);
    };
    constexpr Entry kBinaryCases[] = {
        {"binary.exports_the_entry_points",
         "the file exports the five entry points by their exact names, undecorated",
         exports_the_entry_points},
        {"binary.no_code_at_load_or_unload",
         "nothing of the library's own runs at load or unload (init/fini, entry point, TLS "
         "callbacks)",
         no_code_at_load},
        {"binary.no_compiler_runtime_imports",
         "it needs no C++ or compiler runtime at load (libstdc++, libgcc_s, VCRUNTIME140.dll, ...)",
         no_compiler_runtime},
        {"binary.machine_and_word_size", "a shared library; names its machine and word size",
         machine_and_word_size},
        {"binary.dep_and_aslr",
         "PE: NX_COMPAT (DEP) and DYNAMIC_BASE (ASLR); ELF: no executable stack", dep_and_aslr},
    };
    for (const Entry& entry : kBinaryCases) {
        cases.push_back(ConformanceCase::reading_file(entry.name, entry.description, entry.inspect,
                                                      {std::string(kTagBinary)}));
    }
}

// Gives the text that the exports case uses for missing entry points, without throwing for it. An
// empty string means either that all five are there or that the file could not be read: the
// reader's reason is dropped, so a caller cannot tell these apart. Extra exports are not
// mentioned.
std::string missing_entry_points_advice(const std::string& library) {
    std::string error;
    const std::optional<LibraryFile> file = read_library_file(library, error);
    return file ? missing_entry_points(*file) : std::string();
}

}  // namespace marrowfinch::vesk

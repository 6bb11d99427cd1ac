// The cases that read the library file, by name and description: built with
// the binary reader, or reported as skipped by a vesk-host built without it,
// so that they are never silently absent.
#pragma once

#include <array>
#include <string_view>

namespace marrowfinch::vesk {

struct BinaryCaseEntry {
    std::string_view name;
    std::string_view description;
};

inline constexpr std::array<BinaryCaseEntry, 5> kBinaryCases = {{
    {"binary.exports_the_entry_points",
     "the file exports the five entry points by their exact names, undecorated"},
    {"binary.no_code_at_load_or_unload",
     "nothing of the library's own runs at load or unload (init/fini, entry point, TLS "
     "callbacks)"},
    {"binary.no_compiler_runtime_imports",
     "it needs no C++ or compiler runtime at load (libstdc++, libgcc_s, VCRUNTIME140.dll, ...)"},
    {"binary.machine_and_word_size", "a shared library; names its machine and word size"},
    {"binary.dep_and_aslr",
     "PE: NX_COMPAT (DEP) and DYNAMIC_BASE (ASLR); ELF: no executable stack"},
}};

}  // namespace marrowfinch::vesk

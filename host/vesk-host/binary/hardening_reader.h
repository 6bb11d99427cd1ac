// The protections a loader or a scanner reads from a library file, read
// from its bytes alone: what the toolchain gave the library, property by
// property, whatever it was built with.
#pragma once

#include <optional>
#include <string>

namespace marrowfinch::vesk {

struct PeHardening {
    bool is_64_bit = false;
    bool guard_cf = false;         // DllCharacteristics GUARD_CF: Control Flow Guard
    bool cet_compat = false;       // the debug directory's CET_COMPAT: shadow stacks
    bool security_cookie = false;  // the load configuration names a stack cookie
    bool high_entropy_va = false;  // DllCharacteristics HIGH_ENTROPY_VA: 64-bit ASLR
};

struct ElfHardening {
    enum class Machine { x86_64, aarch64, other };
    Machine machine = Machine::other;
    bool ibt = false;              // x86 feature IBT in the GNU property note
    bool shstk = false;            // x86 feature SHSTK
    bool bti = false;              // AArch64 feature BTI
    bool pac = false;              // AArch64 feature PAC
    bool relro = false;            // a PT_GNU_RELRO segment
    bool bind_now = false;         // DF_BIND_NOW, DF_1_NOW or DT_BIND_NOW
    bool executable_stack = true;  // no PT_GNU_STACK, or one with PF_X
};

struct Hardening {
    std::optional<PeHardening> pe;
    std::optional<ElfHardening> elf;
};

// Fails with a reason for files that are neither an ELF nor a PE file, or
// whose headers do not fit the file.
std::optional<Hardening> read_hardening(const std::string& path, std::string& error);

}  // namespace marrowfinch::vesk

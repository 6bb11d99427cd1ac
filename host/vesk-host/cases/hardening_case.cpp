// binary.hardening: what the toolchain gave the library, property by
// property, each missing one with the flag that turns it on. A note, never
// a failure: which of these a host insists on is the host's choice, and the
// one every loader relies on (DEP) is binary.dep_and_aslr's to fail.
#include <string>
#include <vector>

#include "binary/hardening_reader.h"
#include "cases/conformance_cases.h"

namespace marrowfinch::vesk {
namespace {

// One line of the report. The flag is filled in for present properties too, but describe shows it
// only for missing ones.
struct Property {
    bool present;
    std::string name;
    std::string how;  // the flag that turns it on
};

// Joins the items with ", "; an empty list gives an empty string.
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// Present properties come first, then the missing ones with their flags: RELRO without BIND_NOW
// reads "RELRO; missing BIND_NOW (-Wl,-z,now)". With nothing missing the list stands alone, and
// with nothing present the text starts at "missing".
std::string describe(const std::vector<Property>& properties) {
    std::vector<std::string> present;
    std::vector<std::string> missing;
    for (const Property& p : properties) {
        if (p.present) {
            present.push_back(p.name);
        } else {
            missing.push_back(p.name + " (" + p.how + ")");
        }
    }
    if (missing.empty()) return listed(present);
    return (present.empty() ? std::string() : listed(present) + "; ") + "missing " +
           listed(missing);
}

// The order here is the order in the note, within the present and the missing group alike.
std::vector<Property> pe_properties(const PeHardening& pe) {
    std::vector<Property> properties = {
        {pe.guard_cf, "GUARD_CF",
         "/guard:cf when compiling and linking; with Clang for MinGW, -Xclang -cfguard and "
         "lld-link -guard:cf"},
        {pe.cet_compat, "CET_COMPAT", "link with /CETCOMPAT, or lld-link -cetcompat"},
        {pe.security_cookie, "a security cookie in the load configuration",
         "/GS with the C runtime's load configuration, or a _load_config_used naming the "
         "cookie"},
    };
    // High-entropy addresses need a 64-bit address space, so a 32-bit library is not told that it
    // lacks them.
    if (pe.is_64_bit) {
        properties.push_back(
            {pe.high_entropy_va, "HIGH_ENTROPY_VA", "/HIGHENTROPYVA, or ld --high-entropy-va"});
    }
    return properties;
}

std::vector<Property> elf_properties(const ElfHardening& elf) {
    std::vector<Property> properties;
    // Branch protection belongs to the processor, so each machine is asked only for its own kind.
    // A library for any other machine gets just the three properties below, which are independent
    // of it.
    if (elf.machine == ElfHardening::Machine::x86_64) {
        properties.push_back({elf.ibt, "IBT", "-fcf-protection=full on every object linked in"});
        properties.push_back(
            {elf.shstk, "SHSTK", "-fcf-protection=full on every object linked in"});
    } else if (elf.machine == ElfHardening::Machine::aarch64) {
        properties.push_back(
            {elf.bti, "BTI", "-mbranch-protection=standard on every object linked in"});
        properties.push_back(
            {elf.pac, "PAC", "-mbranch-protection=standard on every object linked in"});
    }
    properties.push_back({elf.relro, "RELRO", "-Wl,-z,relro"});
    properties.push_back({elf.bind_now, "BIND_NOW", "-Wl,-z,now"});
    // The reader reports the bad state, an executable stack, so it is negated to fit the meaning
    // of `present`.
    properties.push_back({!elf.executable_stack, "a non-executable stack", "-Wl,-z,noexecstack"});
    return properties;
}

// Fails only when the file cannot be read; whatever the properties turn out to be, they end up in
// the note and the case passes.
void hardening(FileCaseContext& c) {
    std::string error;
    const std::optional<Hardening> file = read_hardening(c.library, error);
    if (!file) throw CaseFailure{"cannot read the library file: " + error};
    // Exactly one of the two formats is expected: with no PE part, the ELF part is dereferenced
    // without a test, so read_hardening must fill one of them whenever it returns a value.
    c.note = describe(file->pe ? pe_properties(*file->pe) : elf_properties(*file->elf));
}

}  // namespace

void add_hardening_case(std::vector<ConformanceCase>& cases) {
    cases.push_back(ConformanceCase::reading_file(
        "binary.hardening",
        "PE: GUARD_CF, CET_COMPAT, a security cookie, HIGH_ENTROPY_VA; ELF: IBT and SHSTK "
        "(x86-64), BTI and PAC (aarch64), RELRO, BIND_NOW, a non-executable stack; a note naming "
        "the flag for each one missing",
        hardening, {std::string(kTagBinary)}));
}

}  // namespace marrowfinch::vesk

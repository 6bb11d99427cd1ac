/*
 * Makes linker symbols readable through the demangler of the C++ runtime. A prefix test decides
 * whether a symbol is tried at all, and whatever does not demangle comes back as it was given.
 */
#include "console/symbol_names.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace marrowfinch::vesk {
namespace {

// Drops one underscore: "__Z3foov" becomes "_Z3foov", the form the demangler accepts.
std::string_view without_windows_underscore(std::string_view symbol) {
    if (symbol.substr(0, 3) == "__Z") symbol.remove_prefix(1);
    return symbol;
}

// __cxa_demangle allocates its result with malloc, so it must go to free, not delete.
struct FreeDeleter {
    void operator()(char* text) const noexcept { std::free(text); }
};

}  // namespace

bool is_mangled_cxx_name(std::string_view symbol) {
    return without_windows_underscore(symbol).substr(0, 2) == "_Z";
}

std::string demangled(std::string_view symbol) {
    // GCC's constructors of a file's statics carry the mangled name of
    // their file after this prefix.
    constexpr std::string_view kStaticsConstructor = "_GLOBAL__sub_I_";
    if (symbol.substr(0, kStaticsConstructor.size()) == kStaticsConstructor) {
        const std::string_view file = symbol.substr(kStaticsConstructor.size());
        return "the constructor of the static objects of " +
               (is_mangled_cxx_name(file) ? demangled(file) : std::string(file));
    }
    if (!is_mangled_cxx_name(symbol)) return std::string(symbol);
    // A copy, because the demangler needs a terminating null, which a string_view does not
    // promise.
    const std::string name(without_windows_underscore(symbol));
    int status = 0;
    const std::unique_ptr<char, FreeDeleter> text(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status));
    return status == 0 && text ? std::string(text.get()) : std::string(symbol);
}

}  // namespace marrowfinch::vesk

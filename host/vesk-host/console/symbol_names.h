// Symbol names as an author wrote them: a C++ name is shown demangled, so
// that a message names the function, not its linker spelling.
#pragma once

#include <string>
#include <string_view>

namespace marrowfinch::vesk {

// Whether `symbol` is a C++ name in the Itanium ABI's mangling (`_Z...`,
// with the extra underscore of 32-bit Windows), which an entry point is
// when it was defined without C linkage.
bool is_mangled_cxx_name(std::string_view symbol);

// `symbol` demangled ("std::__cxx11::basic_string<...>::_M_create(...)"),
// or as it is when it is no C++ name or does not demangle.
std::string demangled(std::string_view symbol);

}  // namespace marrowfinch::vesk

// Why a plugin did not open, or why a file is not a plugin, as an enum that
// is also a std::error_code:
//
//   std::error_code code = marrowfinch::host::OpenError::no_such_file;
//   code.message();                                  // "no such file"
//   code == std::errc::no_such_file_or_directory;    // true
//
// The category is an inline function's static: one per program, and one per
// DLL on Windows, where codes from two DLLs' copies compare unequal.
#pragma once

#include <string>
#include <system_error>
#include <type_traits>

namespace marrowfinch::host {

// Each comes with a message that names the file (as given, UTF-8) and says
// what is wrong. The values are stable: new ones are added at the end.
enum class OpenError {
    none,
    no_such_file,     // nothing at that path
    foreign_library,  // a library of another system or machine: "is a PE (Windows) x86-64 library"
    not_loadable,     // the system's loader refused it (a dependency missing, say), or its
                      // tables are damaged; the reason is in the message
    missing_entry_point,  // lacks one or more of the five; named in the message
    already_open,         // this library is open in another Plugin that is not unloaded (one state
                          // per library)
    no_free_slot,         // every CallbackSlot is taken
    folder,               // a folder, not a file
    not_a_library,        // a file that is no library of any kind: empty, a text, too short
    unreadable,           // the file is there but cannot be read (no permission, say)
};

// The enumerator's name: "no_such_file", "not_loadable", ...
inline std::string to_string(OpenError error) {
    switch (error) {
        case OpenError::none:
            return "none";
        case OpenError::no_such_file:
            return "no_such_file";
        case OpenError::foreign_library:
            return "foreign_library";
        case OpenError::not_loadable:
            return "not_loadable";
        case OpenError::missing_entry_point:
            return "missing_entry_point";
        case OpenError::already_open:
            return "already_open";
        case OpenError::no_free_slot:
            return "no_free_slot";
        case OpenError::folder:
            return "folder";
        case OpenError::not_a_library:
            return "not_a_library";
        case OpenError::unreadable:
            return "unreadable";
    }
    return "OpenError " + std::to_string(static_cast<int>(error));
}

namespace detail {

class OpenErrorCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "marrowfinch.host.open"; }

    [[nodiscard]] std::string message(int value) const override {
        switch (static_cast<OpenError>(value)) {
            case OpenError::none:
                return "opened";
            case OpenError::no_such_file:
                return "no such file";
            case OpenError::foreign_library:
                return "a library of another system or machine";
            case OpenError::not_loadable:
                return "the system's loader cannot load the library";
            case OpenError::missing_entry_point:
                return "the library lacks an entry point of the plugin ABI";
            case OpenError::already_open:
                return "the library is open in another Plugin";
            case OpenError::no_free_slot:
                return "every callback slot is taken";
            case OpenError::folder:
                return "a folder, not a library";
            case OpenError::not_a_library:
                return "not a library";
            case OpenError::unreadable:
                return "the file cannot be read";
        }
        return "unknown OpenError " + std::to_string(value);
    }

    // So that a program can test for the standard conditions it knows.
    [[nodiscard]] std::error_condition default_error_condition(int value) const noexcept override {
        switch (static_cast<OpenError>(value)) {
            case OpenError::no_such_file:
                return std::errc::no_such_file_or_directory;
            case OpenError::folder:
                return std::errc::is_a_directory;
            default:
                return {value, *this};
        }
    }
};

}  // namespace detail

inline const std::error_category& open_error_category() noexcept {
    static const detail::OpenErrorCategory category;
    return category;
}

// Found by argument-dependent lookup, as std::error_code's constructor and
// operator= from an OpenError expect. `none` gives a code that tests false.
inline std::error_code make_error_code(OpenError error) noexcept {
    return {static_cast<int>(error), open_error_category()};
}

}  // namespace marrowfinch::host

namespace std {
template <>
struct is_error_code_enum<marrowfinch::host::OpenError> : true_type {};
}  // namespace std

// What the host library's tests share: where the fixtures are, and fresh
// folders of the build tree to put files in.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "marrowfinch/host.h"

namespace marrowfinch::testing {

#if defined(_WIN32)
inline constexpr const char* kSeparator = "\\";
inline constexpr const char* kLibrarySuffix = ".dll";
#else
inline constexpr const char* kSeparator = "/";
inline constexpr const char* kLibrarySuffix = ".so";
#endif

inline std::filesystem::path native(const std::string& utf8_path) {
    return std::filesystem::path(host::native_path(utf8_path));
}

inline std::string fixture(const std::string& name) {
    return std::string(FIXTURE_DIR) + kSeparator + name + kLibrarySuffix;
}

// A fresh folder of the build tree for one test, named in UTF-8.
inline std::string work_folder(const std::string& name) {
    const std::string folder = std::string(WORK_DIR) + kSeparator + name;
    std::filesystem::remove_all(native(folder));
    std::filesystem::create_directories(native(folder));
    return folder;
}

inline std::string copy_plugin(const std::string& folder, const std::string& file_name) {
    const std::string path = folder + kSeparator + file_name;
    std::filesystem::copy_file(native(MARROWFINCH_PLUGIN_PATH), native(path));
    return path;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(native(path), std::ios::binary) << bytes;
}

}  // namespace marrowfinch::testing

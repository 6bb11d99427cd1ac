// Reading library files without loading them: the exported names of ELF
// and PE libraries, for this machine and others, and files cut short or
// made to lie about their tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_library_support.h"
#include "marrowfinch/host/library_exports.h"

namespace marrowfinch::testing {
namespace {

using host::LibraryReadStatus;
using host::OpenError;

const std::vector<std::string> kEntryPoints = {"PluginGetRuntime", "PluginOnEvent", "PluginOnLoad",
                                               "PluginOnUnload", "PluginSetCallback"};

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_bytes(const std::string& path) {
    std::ifstream file(native(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every build of a plugin this machine has, with its format and machine.
struct Build {
    std::string path;
    host::BinaryFormat format;
    std::string description;
};

std::vector<Build> plugin_builds() {
    std::vector<Build> builds;
#if defined(_WIN32)
    builds.push_back({MARROWFINCH_PLUGIN_PATH, host::BinaryFormat::pe, "x86-64"});
#elif defined(__aarch64__)
    builds.push_back({MARROWFINCH_PLUGIN_PATH, host::BinaryFormat::elf, "AArch64"});
#else
    builds.push_back({MARROWFINCH_PLUGIN_PATH, host::BinaryFormat::elf, "x86-64"});
#endif
#if defined(OTHER_BUILD_WINDOWS)
    builds.push_back(
        {OTHER_BUILD_WINDOWS, host::BinaryFormat::pe, "a PE (Windows) x86-64 library"});
#endif
#if defined(OTHER_BUILD_AARCH64)
    builds.push_back(
        {OTHER_BUILD_AARCH64, host::BinaryFormat::elf, "an ELF 64-bit AArch64 library"});
#endif
    return builds;
}

TEST(LibraryExports, ReadsTheFiveEntryPointsOfEveryBuildAndNothingItImports) {
    const std::vector<Build> builds = plugin_builds();
    EXPECT_GE(builds.size(), 2U) << "no compiler for another system: only this one's build read";
    for (const Build& build : builds) {
        const host::LibraryExports read = host::read_library_exports(build.path);
        ASSERT_EQ(host::to_string(read.status), "ok") << build.path << ": " << read.problem;
        EXPECT_EQ(read.kind.format, build.format) << build.path;
        EXPECT_NE(read.kind.description.find(build.description), std::string::npos)
            << read.kind.description;
        // The plugins import memcpy and the like; those are no exports.
        EXPECT_EQ(sorted(read.exports), kEntryPoints) << build.path;
        EXPECT_TRUE(read.has("PluginOnLoad"));
        EXPECT_FALSE(read.has("PluginOnLoa"));
    }
    const host::LibraryExports lacking =
        host::read_library_exports(fixture("missing_set_callback"));
    ASSERT_EQ(host::to_string(lacking.status), "ok") << lacking.problem;
    EXPECT_FALSE(lacking.has("PluginSetCallback"));
    EXPECT_TRUE(lacking.has("PluginOnUnload"));
}

TEST(LibraryExports, SaysWhatAFileIsWhenItIsNoLibraryItCanRead) {
    const std::string folder = work_folder("exports_of_no_library");
    const std::string text = folder + kSeparator + "text";
    write_file(text, "PluginOnLoad PluginOnEvent\n");
    const std::string empty = folder + kSeparator + "empty";
    write_file(empty, "");
    struct Case {
        std::string path;
        LibraryReadStatus status;
    };
    const std::vector<Case> cases = {
        {folder + kSeparator + "nothing", LibraryReadStatus::no_such_file},
        {folder, LibraryReadStatus::folder},
        {text, LibraryReadStatus::not_a_library},
        {empty, LibraryReadStatus::not_a_library},
    };
    for (const Case& c : cases) {
        const host::LibraryExports read = host::read_library_exports(c.path);
        EXPECT_EQ(host::to_string(read.status), host::to_string(c.status)) << c.path;
        EXPECT_TRUE(read.exports.empty()) << c.path;
    }
    EXPECT_EQ(host::read_library_exports(cases[0].path).system_error,
              std::errc::no_such_file_or_directory);
}

// Each build cut short at points inside its headers and tables, and with a
// table made to point past the end: damaged, with no name read.
TEST(LibraryExports, AFileCutShortOrLyingAboutItsTablesIsDamaged) {
    const std::string folder = work_folder("damaged_exports");
    int written = 0;
    for (const Build& build : plugin_builds()) {
        const std::string whole = read_bytes(build.path);
        ASSERT_GT(whole.size(), 4096U) << build.path;
        // An ELF library's section headers come last; a PE one may end in
        // a symbol table that no section holds and the loader never reads.
        std::vector<std::string> variants = {whole.substr(0, 512),
                                             whole.substr(0, whole.size() / 2)};
        if (build.format == host::BinaryFormat::elf) {
            variants.push_back(whole.substr(0, 64));
            variants.push_back(whole.substr(0, whole.size() - 1));
        }
        std::string lying = whole;
        if (build.format == host::BinaryFormat::elf) {
            lying[0x3C] = '\xFF';  // e_shnum: 0xFFxx section headers
            lying[0x3D] = '\x7F';
        } else {
            const auto pe = static_cast<unsigned char>(whole[0x3C]);
            lying[pe + 6U] = '\xFF';  // NumberOfSections: 65535
            lying[pe + 7U] = '\xFF';
        }
        variants.push_back(lying);
        for (const std::string& bytes : variants) {
            const std::string path = folder + kSeparator + std::to_string(written++);
            write_file(path, bytes);
            const host::LibraryExports read = host::read_library_exports(path);
            EXPECT_EQ(host::to_string(read.status), "damaged")
                << build.path << " as " << bytes.size() << " bytes";
            EXPECT_FALSE(read.problem.empty());
            EXPECT_TRUE(read.exports.empty());
        }
    }
}

std::string mark_file(const std::string& fixture_name) {
    return std::string(MARK_DIR) + kSeparator + fixture_name + ".mark";
}

bool exists(const std::string& path) { return std::filesystem::exists(native(path)); }

void copy_file(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(native(from), native(to));
}

// A folder as a host finds it: plugins, others' libraries, a plugin
// lacking an entry point, files that are no library, a subfolder, and a
// plugin whose code at load would leave a mark.
TEST(PluginScan, GivesEachFileItsLineAndRunsNoneOfThem) {
    const std::string folder = work_folder("scanned");
    const auto in = [&folder](const std::string& name) { return folder + kSeparator + name; };
    std::filesystem::remove(native(mark_file("marks_load")));
    struct Expected {
        std::string name;
        OpenError error;
        std::string message;  // a part of it
    };
    std::vector<Expected> expected;
    copy_plugin(folder, std::string("plugin") + kLibrarySuffix);
    expected.push_back({std::string("plugin") + kLibrarySuffix, OpenError::none, ""});
    for (const Build& build : plugin_builds()) {
        if (build.path == MARROWFINCH_PLUGIN_PATH) continue;
        const bool native_build = !host::is_foreign(host::sniff_file_kind(build.path));
        const std::string name =
            "other_" + std::filesystem::path(native(build.path)).filename().string();
        copy_file(build.path, in(name));
        expected.push_back({name, native_build ? OpenError::none : OpenError::foreign_library,
                            native_build ? "" : "is " + build.description + ", which"});
    }
    copy_file(fixture("missing_set_callback"), in(std::string("lacking") + kLibrarySuffix));
    expected.push_back({std::string("lacking") + kLibrarySuffix, OpenError::missing_entry_point,
                        "lacks the entry point(s) PluginSetCallback"});
    write_file(in("notes.txt"), "PluginOnLoad\n");
    expected.push_back({"notes.txt", OpenError::not_a_library, "is not a library"});
    write_file(in(std::string("empty") + kLibrarySuffix), "");
    expected.push_back(
        {std::string("empty") + kLibrarySuffix, OpenError::not_a_library, "is not a library"});
    std::filesystem::create_directories(native(in("sub")));
    copy_plugin(in("sub"), std::string("inner") + kLibrarySuffix);
    expected.push_back({"sub", OpenError::folder, "is a folder"});
    const std::string whole = read_bytes(MARROWFINCH_PLUGIN_PATH);
    write_file(in(std::string("cut") + kLibrarySuffix), whole.substr(0, whole.size() / 2));
    expected.push_back({std::string("cut") + kLibrarySuffix, OpenError::not_loadable, "damaged"});
    copy_file(fixture("marks_load"), in(std::string("constructor") + kLibrarySuffix));
#if !defined(_WIN32)
    // Listed, but there is nothing to read.
    std::filesystem::create_symlink(native(in("gone")), native(in("dangling")));
    expected.push_back({"dangling", OpenError::unreadable, "cannot read"});
#endif
    expected.push_back({std::string("constructor") + kLibrarySuffix, OpenError::none, ""});
    std::sort(expected.begin(), expected.end(),
              [](const Expected& a, const Expected& b) { return a.name < b.name; });

    for (const bool recursive : {false, true}) {
        // The folder as a UTF-8 text, and as a std::filesystem::path.
        const host::FolderScan scan = recursive ? host::scan_plugin_folder(native(folder), {true})
                                                : host::scan_plugin_folder(folder);
        ASSERT_TRUE(scan) << scan.message;
        std::vector<Expected> wanted = expected;
        if (recursive) {
            const auto sub = std::find_if(wanted.begin(), wanted.end(),
                                          [](const Expected& e) { return e.name == "sub"; });
            wanted.insert(sub + 1, {std::string("sub") + kSeparator + "inner" + kLibrarySuffix,
                                    OpenError::none, ""});
        }
        ASSERT_EQ(scan.files.size(), wanted.size()) << "recursive: " << recursive;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const host::PluginFile& file = scan.files[i];
            EXPECT_EQ(file.path, in(wanted[i].name));
            EXPECT_EQ(host::to_string(file.error), host::to_string(wanted[i].error)) << file.path;
            EXPECT_EQ(static_cast<bool>(file), wanted[i].error == OpenError::none);
            EXPECT_NE(file.message.find(wanted[i].message), std::string::npos)
                << file.path << ": " << file.message;
            if (file.error == OpenError::missing_entry_point) {
                EXPECT_EQ(file.missing_entry_points, std::vector<std::string>{"PluginSetCallback"});
            }
        }
    }
    EXPECT_FALSE(exists(mark_file("marks_load"))) << "the scan ran the library's code at load";

    // The same file opened does run it: the fixture marks when it is run.
    ASSERT_TRUE(host::Plugin::open(in(std::string("constructor") + kLibrarySuffix)));
    EXPECT_TRUE(exists(mark_file("marks_load")));
}

TEST(PluginScan, AFolderThatCannotBeReadIsAnError) {
    const std::string missing = work_folder("scan_errors") + kSeparator + "nothing";
    const host::FolderScan scan = host::scan_plugin_folder(missing);
    EXPECT_FALSE(scan);
    EXPECT_EQ(scan.error, std::errc::no_such_file_or_directory);
    EXPECT_NE(scan.message.find(missing), std::string::npos) << scan.message;
    EXPECT_TRUE(scan.files.empty());
}

// open() reads the file first and refuses what a scan refuses: a library
// that lacks an entry point is never mapped, so its code at load never runs.
TEST(PluginScan, OpenRefusesALibraryLackingAnEntryPointBeforeMappingIt) {
    std::filesystem::create_directories(native(MARK_DIR));
    std::filesystem::remove(native(mark_file("marks_load_lacking")));
    const host::OpenResult opened = host::Plugin::open(fixture("marks_load_lacking"));
    EXPECT_EQ(host::to_string(opened.error), "missing_entry_point") << opened.message;
    EXPECT_EQ(opened.missing_entry_points, std::vector<std::string>{"PluginSetCallback"});
    EXPECT_FALSE(exists(mark_file("marks_load_lacking")));
}

// Where the section headers of a 64-bit little-endian ELF file begin.
std::size_t dynamic_symbols_header_table(const std::string& bytes) {
    std::size_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value |= std::size_t{static_cast<unsigned char>(bytes[40 + i])} << (8U * i);
    }
    return value;
}

// Where the dynamic symbol table's section header is in a 64-bit
// little-endian ELF file, or 0.
std::size_t dynamic_symbols_header(const std::string& bytes) {
    const auto field = [&bytes](std::size_t at, std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8U * i);
        }
        return static_cast<std::size_t>(value);
    };
    const std::size_t headers = field(40, 8);
    for (std::size_t i = 0; i < field(60, 2); ++i) {
        const std::size_t at = headers + i * field(58, 2);
        if (field(at + 4, 4) == 11) return at;
    }
    return 0;
}

// Files a linker never makes, each for one check of the reader: an ELF
// library whose dynamic symbols are gone or name a string table it lacks, a
// PE one cut one byte into its last section, and one that exports nothing.
TEST(LibraryExports, FilesMadeByHandGetTheirOwnVerdict) {
    const std::string folder = work_folder("made_by_hand");
    for (const Build& build : plugin_builds()) {
        const std::string whole = read_bytes(build.path);
        struct Case {
            std::string bytes;
            LibraryReadStatus status;
            std::string what;
            std::size_t names = 0;  // how many it exports
        };
        std::vector<Case> cases;
        if (build.format == host::BinaryFormat::elf) {
            const std::size_t at = dynamic_symbols_header(whole);
            ASSERT_NE(at, 0U) << build.path;
            // The loader reads no section header: one that is no longer
            // the dynamic symbols' changes nothing, one that names another
            // string table for them disagrees with the dynamic segment.
            std::string no_symbols = whole;
            no_symbols[at + 4] = 1;  // SHT_PROGBITS
            cases.push_back({no_symbols, LibraryReadStatus::ok, "", 5});
            std::string no_names = whole;
            no_names.replace(at + 40, 2, whole.substr(60, 2));  // sh_link: the section count
            cases.push_back({no_names, LibraryReadStatus::damaged, "disagree"});
            std::string own_names = whole;
            const auto index = static_cast<char>((at - dynamic_symbols_header_table(whole)) / 64);
            own_names.replace(at + 40, 2, std::string{index, '\0'});  // sh_link: itself
            cases.push_back({own_names, LibraryReadStatus::damaged, "disagree"});
        } else {
            host::detail::LibraryFile opened;
            ASSERT_EQ(opened.open(build.path).status, host::detail::FileOpenStatus::opened);
            host::detail::FileImage file(opened);
            host::detail::PeImage layout;
            host::detail::ReadProblem problem;
            ASSERT_TRUE(host::detail::read_pe_headers(file, layout, problem)) << problem.problem;
            std::size_t end = 0;
            for (const host::detail::PeSection& section : layout.sections) {
                end = (std::max)(end, std::size_t{section.file_offset} + section.file_size);
            }
            cases.push_back({whole.substr(0, end - 1), LibraryReadStatus::damaged, "lies beyond"});
            std::string no_exports = whole;
            const std::size_t directory = layout.optional_header_offset + (layout.wide ? 112 : 96);
            no_exports.replace(directory, 8, std::string(8, '\0'));
            cases.push_back({no_exports, LibraryReadStatus::ok, "", 0});
        }
        for (const Case& c : cases) {
            const std::string path = folder + kSeparator + "made" + kLibrarySuffix;
            std::filesystem::remove(native(path));
            write_file(path, c.bytes);
            const host::LibraryExports read = host::read_library_exports(path);
            EXPECT_EQ(host::to_string(read.status), host::to_string(c.status))
                << build.path << ": " << c.what;
            EXPECT_NE(read.problem.find(c.what), std::string::npos) << read.problem;
            EXPECT_EQ(read.exports.size(), c.names) << build.path << ": " << c.what;
        }
    }
}

#if !defined(_WIN32)
// A device is no library, and reading one might never end.
TEST(LibraryExports, ADeviceIsNoLibrary) {
    const host::LibraryExports read = host::read_library_exports("/dev/null");
    EXPECT_EQ(host::to_string(read.status), "not_a_library") << read.problem;
}
#endif

}  // namespace
}  // namespace marrowfinch::testing

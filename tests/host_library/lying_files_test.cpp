// Library files made to lie (fixtures/make_lying_files.py writes them and
// the table of their verdicts): what reading each gives, and what a host
// is told by inspect_plugin_file, by a scan and by Plugin::open, which runs
// no code of a file it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_library_support.h"
#include "marrowfinch/host.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace marrowfinch::testing {
namespace {

#if defined(LYING_DIR)

struct Verdict {
    std::string name;
    std::string format;  // "elf" or "pe"
    std::string status;  // read_library_exports's, or "-"
    std::string error;   // OpenError on the system whose format the file has
    std::string reason;  // a part of it
};

std::vector<Verdict> verdicts() {
    std::vector<Verdict> table;
    std::ifstream file(native(LYING_TABLE));
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        Verdict v;
        std::getline(fields, v.name, '\t');
        std::getline(fields, v.format, '\t');
        std::getline(fields, v.status, '\t');
        std::getline(fields, v.error, '\t');
        std::getline(fields, v.reason, '\t');
        table.push_back(v);
    }
    return table;
}

bool is_native(const Verdict& v) {
#if defined(_WIN32)
    return v.format == "pe";
#else
    return v.format == "elf";
#endif
}

std::string mark_of_lying_files() {
    return std::string(MARK_DIR) + kSeparator + "marks_load_lying.mark";
}

TEST(LyingFiles, EachGetsItsVerdictFromTheReaderTheScanAndOpen) {
    const std::vector<Verdict> table = verdicts();
    ASSERT_GE(table.size(), 7U) << LYING_TABLE;
    std::filesystem::remove(native(mark_of_lying_files()));
    const host::FolderScan scan = host::scan_plugin_folder(std::string(LYING_DIR));
    ASSERT_TRUE(scan) << scan.message;
    ASSERT_EQ(scan.files.size(), table.size());
    for (const Verdict& v : table) {
        const std::string path = std::string(LYING_DIR) + kSeparator + v.name;
        if (v.status != "-") {
            const host::LibraryExports read = host::read_library_exports(path);
            EXPECT_EQ(host::to_string(read.status), v.status) << v.name << ": " << read.problem;
        }
        const std::string error = is_native(v) ? v.error : "foreign_library";
        const host::PluginFile inspected = host::inspect_plugin_file(path);
        EXPECT_EQ(host::to_string(inspected.error), error) << v.name << ": " << inspected.message;
        if (v.error != "foreign_library") {
            // The verdict the file gets on the system of its format.
            const host::PluginFile there =
                host::detail::verdict_on_its_system(host::read_library_exports(path), path);
            EXPECT_EQ(host::to_string(there.error), v.error) << v.name << ": " << there.message;
            EXPECT_NE(there.reason.find(v.reason), std::string::npos)
                << v.name << ": " << there.reason;
            if (is_native(v)) {
                EXPECT_EQ(there.reason, inspected.reason) << v.name;
            }
        }
        const auto listed =
            std::find_if(scan.files.begin(), scan.files.end(),
                         [&path](const host::PluginFile& f) { return f.path == path; });
        ASSERT_NE(listed, scan.files.end()) << path;
        EXPECT_EQ(listed->reason, inspected.reason) << v.name;

        const host::OpenResult opened = host::Plugin::open(path);
        EXPECT_EQ(host::to_string(opened.error), error) << v.name << ": " << opened.message;
        if (error != "none") {
            EXPECT_EQ(opened.reason, inspected.reason) << v.name;
            EXPECT_FALSE(std::filesystem::exists(native(mark_of_lying_files())))
                << v.name << ": refused, yet its code at load ran";
        }
    }
}

// A COFF symbol whose auxiliary records would run past the table ends it:
// the symbols before it are read, and nothing past the table.
TEST(LyingFiles, ACoffSymbolClaimingRecordsPastTheTableEndsIt) {
    const std::string lying = std::string(LYING_DIR) + kSeparator + "coff_aux_past_end.dll";
    if (!std::filesystem::exists(native(lying))) GTEST_SKIP() << "no DLL with COFF symbols here";
    const auto symbols_of = [](const std::string& path,
                               std::vector<host::detail::CoffSymbol>& symbols) {
        host::detail::LibraryFile file;
        if (file.open(path).status != host::detail::FileOpenStatus::opened) return false;
        host::detail::FileImage image(file);
        host::detail::PeImage pe;
        host::detail::ReadProblem problem;
        return host::detail::read_pe_headers(image, pe, problem) &&
               host::detail::read_coff_symbols(image, pe, symbols, problem);
    };
    std::vector<host::detail::CoffSymbol> whole;
    std::vector<host::detail::CoffSymbol> cut;
    ASSERT_TRUE(symbols_of(std::string(LYING_DIR) + kSeparator + "forwarded.dll", whole));
    ASSERT_TRUE(symbols_of(lying, cut));
    ASSERT_GT(whole.size(), 1U);
    EXPECT_EQ(cut.size(), whole.size() - 1);
}

#endif

#if !defined(_WIN32)
// Links to folders are listed, never followed, so a loop of them ends; a
// FIFO in the folder is named and never opened for long.
TEST(LyingFiles, ARecursiveScanFollowsNoLinkToAFolderAndWaitsOnNoFifo) {
    const std::string folder = work_folder("scan_links");
    const std::string sub = folder + kSeparator + "sub";
    std::filesystem::create_directories(native(sub));
    copy_plugin(sub, "plugin.so");
    std::filesystem::create_directory_symlink(native(folder), native(sub + kSeparator + "up"));
    std::filesystem::create_directory_symlink(native(sub), native(folder + kSeparator + "link"));
    ASSERT_EQ(::mkfifo((sub + kSeparator + "pipe").c_str(), 0600), 0);
    const host::FolderScan scan = host::scan_plugin_folder(folder, {true});
    ASSERT_TRUE(scan) << scan.message;
    std::vector<std::string> lines;
    for (const host::PluginFile& file : scan.files) {
        lines.push_back(file.path.substr(folder.size() + 1) + ": " +
                        (file ? std::string("plugin") : file.reason));
    }
    const std::vector<std::string> expected = {
        "link: a folder, not a library", "sub: a folder, not a library",
        "sub/pipe: not a regular file", "sub/plugin.so: plugin", "sub/up: a folder, not a library"};
    EXPECT_EQ(lines, expected);
}
#endif

}  // namespace
}  // namespace marrowfinch::testing

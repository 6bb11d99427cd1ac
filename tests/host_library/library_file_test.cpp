// The file access under every check: a file opened once without waiting on
// it, its size and identity taken from the open file, reads held to that
// size.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>

#include "host_library_support.h"
#include "marrowfinch/host/detail/library_file.h"
#include "marrowfinch/host/plugin_files.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace marrowfinch::testing {
namespace {

using host::detail::FileOpenStatus;
using host::detail::LibraryFile;

const char* status_name(FileOpenStatus status) {
    switch (status) {
        case FileOpenStatus::opened:
            return "opened";
        case FileOpenStatus::no_such_file:
            return "no_such_file";
        case FileOpenStatus::folder:
            return "folder";
        case FileOpenStatus::not_regular:
            return "not_regular";
        case FileOpenStatus::unreadable:
            return "unreadable";
    }
    return "?";
}

// A FIFO with no writer and a device open at once and are never read; the
// scan and inspect_plugin_file say so, and go on.
TEST(LibraryFile, OpensWithoutWaitingAndKeepsOnlyRegularFiles) {
    const std::string folder = work_folder("library_file_kinds");
    const std::string regular = folder + kSeparator + "regular";
    write_file(regular, "0123456789");
    struct Case {
        std::string path;
        FileOpenStatus status;
    };
    std::vector<Case> cases = {{regular, FileOpenStatus::opened},
                               {folder, FileOpenStatus::folder},
                               {folder + kSeparator + "nothing", FileOpenStatus::no_such_file}};
#if !defined(_WIN32)
    const std::string fifo = folder + kSeparator + "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, FileOpenStatus::not_regular});
    cases.push_back({"/dev/null", FileOpenStatus::not_regular});
#endif
    for (const Case& c : cases) {
        LibraryFile file;
        EXPECT_STREQ(status_name(file.open(c.path).status), status_name(c.status)) << c.path;
        EXPECT_EQ(file.is_open(), c.status == FileOpenStatus::opened) << c.path;
        EXPECT_EQ(file.size(), c.status == FileOpenStatus::opened ? 10U : 0U) << c.path;
    }
#if !defined(_WIN32)
    const host::PluginFile inspected = host::inspect_plugin_file(fifo);
    EXPECT_EQ(host::to_string(inspected.error), "not_a_library");
    EXPECT_NE(inspected.message.find("not a regular file"), std::string::npos) << inspected.message;
    const host::FolderScan scan = host::scan_plugin_folder(folder);
    ASSERT_TRUE(scan) << scan.message;
    ASSERT_EQ(scan.files.size(), 2U);
    EXPECT_EQ(scan.files[0].path, fifo);
    EXPECT_NE(scan.files[0].message.find("not a regular file"), std::string::npos);
#endif
}

// A file that grows or shrinks after it was opened: nothing past the size
// taken at open is read, and a range the file no longer holds is refused.
TEST(LibraryFile, ReadsNothingPastTheSizeTakenAtOpen) {
    const std::string path = work_folder("library_file_reads") + kSeparator + "file";
    write_file(path, std::string(100, 'a'));
    LibraryFile file;
    ASSERT_EQ(file.open(path).status, FileOpenStatus::opened);
    {
        std::ofstream grow(native(path), std::ios::binary | std::ios::app);
        grow << std::string(100, 'b');
    }
    std::array<unsigned char, 200> bytes{};
    constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();
    EXPECT_TRUE(file.read(0, 100, bytes.data()));
    EXPECT_TRUE(file.read(100, 0, bytes.data()));
    EXPECT_FALSE(file.read(0, 101, bytes.data()));
    EXPECT_FALSE(file.read(99, 2, bytes.data()));
    EXPECT_FALSE(file.read(kFar, 1, bytes.data()));
    EXPECT_FALSE(file.read(1, std::numeric_limits<std::size_t>::max(), bytes.data()));
#if !defined(_WIN32)
    std::filesystem::resize_file(native(path), 50);
    EXPECT_FALSE(file.read(40, 20, bytes.data())) << "read past the file's end as it is now";
    EXPECT_TRUE(file.read(0, 50, bytes.data()));
#endif
}

// Two paths of one file are one file; a path whose file was replaced by a
// rename names another. On Windows the open file cannot be replaced at all.
TEST(LibraryFile, IdentityIsTheFileNotThePath) {
    const std::string folder = work_folder("library_file_identity");
    const std::string path = folder + kSeparator + "plugin";
    const std::string link = folder + kSeparator + "link";
    const std::string update = folder + kSeparator + "update";
    write_file(path, "old bytes");
    write_file(update, "new bytes!");
    std::filesystem::create_hard_link(native(path), native(link));
    LibraryFile first;
    LibraryFile second;
    ASSERT_EQ(first.open(path).status, FileOpenStatus::opened);
    ASSERT_EQ(second.open(link).status, FileOpenStatus::opened);
    EXPECT_EQ(first.identity(), second.identity());
    second.close();
    std::error_code renamed;
    std::filesystem::rename(native(update), native(path), renamed);
#if defined(_WIN32)
    EXPECT_TRUE(renamed) << "an open library's file was replaced";
#else
    ASSERT_FALSE(renamed) << renamed.message();
    LibraryFile replaced;
    ASSERT_EQ(replaced.open(path).status, FileOpenStatus::opened);
    EXPECT_NE(replaced.identity(), first.identity());
    EXPECT_EQ(replaced.size(), 10U);
    std::array<unsigned char, 9> old{};
    ASSERT_TRUE(first.read(0, old.size(), old.data()));
    EXPECT_EQ(std::string(old.begin(), old.end()), "old bytes");
#endif
}

}  // namespace
}  // namespace marrowfinch::testing

// A crash or a hang of a case that reads only the library file is the
// checker's own, never the plugin's.
#include <gtest/gtest.h>

#include <string>

#include "runners/checker_blame.h"

namespace marrowfinch::vesk {
namespace {

TEST(CheckerBlame, ACrashReadingTheFileIsTheCheckersErrorAndItsOutputNoPlugins) {
    const ConformanceCase reading = ConformanceCase::reading_file(
        "binary.x", "reads the file", [](FileCaseContext&) {}, {"binary"});
    const ConformanceCase calling("echo.x", "calls the plugin", [](CaseContext&) {});
    CaseResult crashed = CaseResult::ended(CaseStatus::crashed, "killed by SIGSEGV");
    crashed.output = "AddressSanitizer: heap-buffer-overflow";
    crashed.output_bytes = crashed.output.size();

    const CaseResult blamed = blamed_where_it_belongs(reading, crashed);
    EXPECT_EQ(blamed.status, CaseStatus::error);
    EXPECT_NE(blamed.message.find("the checker itself failed"), std::string::npos);
    EXPECT_NE(blamed.message.find("killed by SIGSEGV"), std::string::npos);
    EXPECT_EQ(blamed.output, "");
    EXPECT_EQ(blamed.output_bytes, 0U);
    ASSERT_EQ(blamed.details.size(), 1U);
    EXPECT_NE(blamed.details[0].find("heap-buffer-overflow"), std::string::npos);

    CaseResult hung = CaseResult::ended(CaseStatus::timed_out, "ran out of time");
    EXPECT_EQ(blamed_where_it_belongs(reading, hung).status, CaseStatus::error);
    // The plugin's own crash, and a reading case's plain failure, stay as they are.
    EXPECT_EQ(blamed_where_it_belongs(calling, crashed).status, CaseStatus::crashed);
    EXPECT_EQ(blamed_where_it_belongs(calling, crashed).output, crashed.output);
    const CaseResult failed = CaseResult::ended(CaseStatus::failed, "lacks PluginOnLoad");
    EXPECT_EQ(blamed_where_it_belongs(reading, failed).status, CaseStatus::failed);
}

}  // namespace
}  // namespace marrowfinch::vesk

/*
 * Checks the text of a log record and the daily files that records are appended to. Times are
 * built from local calendar fields and passed in, so the expected lines and file names do not
 * depend on the day of the run. The folder is loaded before anything is written; a failed load
 * gives back a message, and a write after it is refused.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/EventLog.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

std::time_t localWhen(int year, int month, int day, int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // Lets mktime work out whether summer time applies on that date; a fixed 0 would shift summer
    // dates by an hour in zones that have it.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(EventLog, ComposesRecords) {
    const std::time_t when = localWhen(2026, 12, 13, 5, 18, 8);
    EXPECT_EQ(composeLogRecord("000", "Nimbrel Tool Start.", when),
              "<000>Dec 13 05:18:08 INFO:Nimbrel Tool Start.");
    EXPECT_EQ(composeLogRecord("********", "Amount of Search Device: 0", localWhen(2026, 3, 4, 23, 0, 59)),
              "<********>Mar 04 23:00:59 INFO:Amount of Search Device: 0");
}

TEST(EventLog, CreatesFolderOnceAndAppendsPerDay) {
    test::TempDir dir;
    EventLog log;
    ASSERT_FALSE(log.loadLogFileFolder(dir.path()));
    EXPECT_EQ(log.folder(), dir.path() / "LOGFILES");
    const auto marker = dir.path() / "LOGFILES" / "keep.txt";
    std::ofstream(marker) << "x";
    ASSERT_FALSE(log.loadLogFileFolder(dir.path()));  // existing folder is left as it is
    EXPECT_TRUE(std::filesystem::exists(marker));

    const std::time_t day1 = localWhen(2026, 12, 13, 5, 18, 8);
    // One second past midnight, so the third record must go to a new file named after its own
    // time.
    const std::time_t day2 = localWhen(2026, 12, 14, 0, 0, 1);
    EXPECT_TRUE(log.writeLogRecord("first", day1));
    EXPECT_TRUE(log.writeLogRecord("second", day1));
    EXPECT_TRUE(log.writeLogRecord("third", day2));
    // The log object is still alive here, so the records must already have reached the file when
    // writeLogRecord returns.
    std::ifstream in1(dir.path() / "LOGFILES" / "2026-12-13.log");
    std::string all((std::istreambuf_iterator<char>(in1)), {});
    EXPECT_EQ(all, "first\nsecond\n");
    std::ifstream in2(dir.path() / "LOGFILES" / "2026-12-14.log");
    std::string all2((std::istreambuf_iterator<char>(in2)), {});
    EXPECT_EQ(all2, "third\n");
}

TEST(EventLog, FolderThatCannotBeMadeGivesTheMessage) {
    test::TempDir dir;
    // A plain file where the folder should be stops the creation even for root.
    std::ofstream(dir.path() / "LOGFILES") << "not a folder";
    EventLog log;
    EXPECT_EQ(log.loadLogFileFolder(dir.path()), "Cannot create LogFile Folder.");
    EXPECT_FALSE(log.writeLogRecord("lost"));
}

TEST(EventLog, MissingDataFolderGivesTheMessage) {
    test::TempDir dir;
    EventLog log;
    // Loading may create LOGFILES itself but not the missing folders above it.
    EXPECT_EQ(log.loadLogFileFolder(dir.path() / "absent" / "deeper"), "Cannot create LogFile Folder.");
}

}  // namespace
}  // namespace nimbrel

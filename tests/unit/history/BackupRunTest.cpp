// A backup run with the export job played by the test: which devices are exported together, and
// which file of the repository each one's configuration lands in.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/history/BackupRun.h"
#include "engine/web/WebJobs.h"
#include "platform/FileReplace.h"
#include "support/EditIdentity.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

const Settings kSettings;

DevicePtr device(const std::string& address, const std::string& macText, std::uint8_t headerLast) {
    auto made = std::make_shared<ZrnDevice>(kSettings);
    test::editIdentity(*made, [&](DeviceIdentity& id) {
        id.ipAddress = address;
        id.macText = macText;
        id.deviceMac = {0x00, 0x1A, 0x2B, 0x00, 0x00, headerLast};
    });
    return made;
}

TEST(BackupRunTest, EachDeviceLandsInTheFileOfItsOwnMacAndOneFileNeverTakesTwo) {
    test::TempDir dir;
    // Two devices whose answers' headers carry one MAC; two whose MAC texts name one file; one
    // whose MAC text names no file at all.
    const Devices devices{
        device("198.18.0.30", "00:1A:2B:00:00:30", 0x99), device("198.18.0.31", "00:1A:2B:00:00:31", 0x99),
        device("198.18.0.32", "00:1a:2b:00:00:33", 0x33), device("198.18.0.33", "00:1A:2B:00:00:33", 0x33),
        device("198.18.0.34", "../../etc/x", 0x34)};
    std::string problem;
    const auto run = BackupRun::begin(dir.path() / "backups", problem);
    ASSERT_NE(run, nullptr) << problem;
    std::vector<std::vector<std::string>> exports;  // the addresses of each export job
    const BackupOutcome outcome =
        run->run(devices, [&](const Devices& some, const std::filesystem::path& folder) {
            exports.emplace_back();
            std::vector<JobStatus> statuses;
            for (const DevicePtr& d : some) {
                exports.back().push_back(d->currentIp());
                EXPECT_TRUE(
                    replaceFileWhole(*exportPath(*d, folder, JobKind::ConfigExport), "of " + d->macText()));
                statuses.push_back(JobStatus::Success);
            }
            return statuses;
        });
    EXPECT_EQ(exports, (std::vector<std::vector<std::string>>{{"198.18.0.30"}, {"198.18.0.31"}}));
    ASSERT_EQ(outcome.rows.size(), 5u);
    using Result = BackupRow::Result;
    const Result expected[] = {Result::Changed, Result::Changed, Result::Failed, Result::Failed,
                               Result::Failed};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(outcome.rows[i].result, expected[i]) << i;
    EXPECT_EQ(
        outcome.rows[2].reason,
        "its MAC address names the file 00-1A-2B-00-00-33.ini of 198.18.0.33 too; neither is backed up");
    EXPECT_EQ(outcome.rows[4].reason, "its MAC address text is not a MAC address, so it has no file");
    EXPECT_EQ(run->repository().fileAt("00-1A-2B-00-00-30.ini", ""), "of 00:1A:2B:00:00:30");
    EXPECT_EQ(run->repository().fileAt("00-1A-2B-00-00-31.ini", ""), "of 00:1A:2B:00:00:31");
    std::vector<std::string> files = run->repository().headFiles();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"00-1A-2B-00-00-30.ini", "00-1A-2B-00-00-30.json",
                                               "00-1A-2B-00-00-31.ini", "00-1A-2B-00-00-31.json"}));
    EXPECT_FALSE(outcome.commitId.empty());
}

}  // namespace
}  // namespace nimbrel

// The upgrade history file: whole lines only, newest first, one device's records.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/history/UpgradeHistory.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

UpgradeRecord record(const std::string& mac, const std::string& ip, int state) {
    UpgradeRecord r;
    r.time = UpgradeHistory::now();
    r.mac = mac;
    r.ip = ip;
    r.versionBefore = "1.0.0";
    r.fileName = "fw.rom";
    r.fileSize = 10;
    r.fileMd5 = std::string(32, 'a');
    r.attempts = 1;
    r.state = state;
    r.stateText = state == 7 ? "OK" : "Disable upload";
    return r;
}

TEST(UpgradeHistoryTest, ALineACrashCutShortIsNeverGluedToTheNextRecord) {
    test::TempDir dir;
    const UpgradeHistory history(dir.path());
    std::string problem;
    ASSERT_TRUE(history.append({record("00:1A:2B:00:00:01", "198.18.0.10", 7)}, problem)) << problem;
    // A crash in the middle of the next write.
    std::ofstream(history.path(), std::ios::app) << R"({"time":"2026-01-01T00:00:00Z","mac":"00:1A:2B:0)";
    EXPECT_EQ(history.read().size(), 1u) << "the cut line was read";
    ASSERT_TRUE(history.append(
        {record("00:1A:2B:00:00:02", "198.18.0.11", 13), record("00:1A:2B:00:00:01", "198.18.0.10", 13)},
        problem))
        << problem;

    const auto all = history.read();
    ASSERT_EQ(all.size(), 3u);
    // Newest first: the last line written comes first.
    EXPECT_EQ(all[0].mac, "00:1A:2B:00:00:01");
    EXPECT_EQ(all[0].state, 13);
    EXPECT_EQ(all[1].mac, "00:1A:2B:00:00:02");
    EXPECT_EQ(all[2].state, 7);
    EXPECT_FALSE(all[2].versionAfter);

    struct Case {
        std::string device;
        std::size_t count;
    };
    for (const Case& c : {Case{"00:1a:2b:00:00:01", 2}, Case{"198.18.0.11", 1}, Case{"198.18.0.99", 0}})
        EXPECT_EQ(history.read(c.device).size(), c.count) << c.device;

    // Every line in the file is whole JSON, the fragment on a line of its own.
    std::ifstream in(history.path());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 4);
}

}  // namespace
}  // namespace nimbrel

/*
 * Writes audit records into a log in a temporary folder and reads them back through
 * readAuditTrail, checking order, filters and values that contain line breaks. Audit records share
 * the daily log files with other lines, so reading has to pick them out. Two further tests cover
 * which jobs have an audit name and how a time is written with its zone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "engine/EventLog.h"
#include "engine/audit/AuditTrail.h"
#include "engine/jobs/JobStatus.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

// Accepts a date alone as well as a date with a time; text that does not parse makes value()
// throw.
std::time_t at(const char* text) {
    return parseLocalTime(text).value();
}

class AuditTrailTest : public ::testing::Test {
  protected:
    // A false result means the folder was taken. It has to be set before a test records or reads
    // anything.
    void SetUp() override { ASSERT_FALSE(log_.loadLogFileFolder(dir_.path())); }

    std::vector<AuditRecord> read(AuditFilter filter = {}) const {
        return readAuditTrail(log_.folder(), filter);
    }

    // Declared before the log, so the folder is removed only after the log has been destroyed.
    test::TempDir dir_;
    EventLog log_;
};

TEST_F(AuditTrailTest, ChangesAreReadBackInTimeOrderAcrossDaysAndFiltered) {
    // Written out of order over two days, among the log's other lines.
    ASSERT_TRUE(recordAudit(log_, {"00:1A:2B:00:00:02", "198.18.0.2", "reboot", "", "Success"},
                            at("2026-12-14 09:00:00")));
    ASSERT_TRUE(recordAudit(
        log_, {"00:1A:2B:00:00:01", "198.18.0.1", "assign IP", "ipv4Addr=198.18.0.9", "Login failed"},
        at("2026-12-13 23:59:59")));
    // An ordinary log line on the same day; the count of three below shows that it is not taken
    // for a record.
    log_.writeLogRecord(composeLogRecord("000", "Amount of Search Device: 2", at("2026-12-14 08:00:00")),
                        at("2026-12-14 08:00:00"));
    ASSERT_TRUE(recordAudit(log_, {"00:1A:2B:00:00:01", "198.18.0.9", "locate on", "", "Success"},
                            at("2026-12-14 10:30:00")));

    const auto all = read();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(formatLocalTime(all[0].when), "2026-12-13 23:59:59");
    EXPECT_EQ(all[0].entry.action, "assign IP");
    EXPECT_EQ(all[0].entry.detail, "ipv4Addr=198.18.0.9");
    EXPECT_EQ(all[0].entry.outcome, "Login failed");
    EXPECT_EQ(all[0].user, localUserName());
    // Needed besides the comparison above, which would also hold if both names were empty.
    EXPECT_FALSE(all[0].user.empty());
    EXPECT_EQ(all[2].entry.action, "locate on");

    // An empty device matches every record. The MAC case finds both of that device's records
    // although its IP address differs between them, and the last case starts one second after the
    // reboot at 09:00:00, so nothing is left.
    const struct {
        AuditFilter filter;
        std::vector<std::string> actions;
    } cases[] = {
        {{at("2026-12-14"), ""}, {"reboot", "locate on"}},
        {{std::nullopt, "00:1a:2b:00:00:01"}, {"assign IP", "locate on"}},  // a MAC in any letter case
        {{std::nullopt, "198.18.0.2"}, {"reboot"}},
        {{at("2026-12-14 09:00:01"), "00:1A:2B:00:00:02"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> actions;
        for (const AuditRecord& r : read(c.filter)) actions.push_back(r.entry.action);
        EXPECT_EQ(actions, c.actions) << c.filter.device;
    }
}

TEST_F(AuditTrailTest, AValueWithALineBreakStaysOneLineAndForgesNothing) {
    // The part after the line break has the form of an audit line and would be read as a second
    // record if the break reached the file as it is.
    const std::string forged =
        "x\n<AUDIT>Dec 14 10:00:00 INFO:{\"time\":\"2026-12-14 10:00:00\",\"action\":\"reboot\"}";
    ASSERT_TRUE(recordAudit(log_, {"00:1A:2B:00:00:03", "198.18.0.3", "unlock", forged, "Success"},
                            at("2026-12-14 11:00:00")));
    const auto all = read();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].entry.detail, forged);
    std::ifstream in(log_.folder() / "2026-12-14.log");
    std::stringstream stream;
    stream << in.rdbuf();
    const std::string text = stream.str();
    // The one newline is the end of the record, so the break inside the value was stored in
    // escaped form.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST(AuditActionTest, OnlyJobsThatChangeADeviceAreAudited) {
    EXPECT_EQ(auditAction(JobKind::Reboot), "reboot");
    EXPECT_EQ(auditAction(JobKind::ConfigImport), "import configuration");
    EXPECT_EQ(auditAction(JobKind::ConfigExport), "");  // exporting changes nothing
    EXPECT_EQ(auditAction(JobKind::NetworkInfo), "");
}

// Machine output's times name their zone, whatever the local one is.
TEST(AuditTimeText, IsoTimesCarryTheLocalZone) {
    const char* saved = std::getenv("TZ");
    // Copied before the loop, because setenv may invalidate the pointer that getenv gave.
    const std::string before = saved != nullptr ? saved : "";
    // In a TZ value the sign counts westward: EST5 is five hours behind UTC and prints as -05:00,
    // and IST-5:30 is ahead and prints as +05:30.
    const struct {
        const char* zone;
        const char* text;
    } cases[] = {
        {"UTC0", "1970-01-01T00:00:00+00:00"},
        {"EST5", "1969-12-31T19:00:00-05:00"},
        {"IST-5:30", "1970-01-01T05:30:00+05:30"},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // A failed EXPECT does not leave the test, so the zone is still put back below.
        EXPECT_EQ(formatIsoTime(0), c.text) << c.zone;
    }
    // A variable that was unset is removed again, as an empty TZ is not the same as none.
    if (saved != nullptr) {
        ::setenv("TZ", before.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
}  // namespace nimbrel

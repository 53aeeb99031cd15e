/*
 * Takes one device through a first sight, a match, a change, a refused and an accepted trust, and
 * two forgets, then checks a record that cannot be read. The results go through the audit calls
 * into a log kept in a temporary folder, and the trail is read back from there. The expected lines
 * stand in the order of the calls, so a step moved or added changes the list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/EventLog.h"
#include "engine/audit/AuditTrail.h"
#include "engine/web/CertificateAudit.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

// Gives 32 pairs joined by 31 colons, 95 characters in all: 'A' becomes AA:AA and so on.
std::string fingerprint(char digit) {
    std::string text;
    for (int i = 0; i < 32; ++i) text += std::string(i == 0 ? "" : ":") + digit + digit;
    return text;
}

TEST(CertificateAudit, EveryEventButAMatchIsAuditedOnceWithWhatWasSeen) {
    test::TempDir dir;
    EventLog log;
    ASSERT_FALSE(log.loadLogFileFolder(dir.path()));
    CertificatePins pins(dir.path() / "device-certificates");
    const std::string mac = "00:1A:2B:00:00:20";
    const std::string ip = "198.18.0.20";
    // The first A is recorded, the second matches and must leave no line, and B differs from the
    // recorded A.
    for (const char presented : {'A', 'A', 'B'}) {
        const std::string shown = fingerprint(presented);
        auditCertificateCheck(log, mac, ip, pins.check(mac, shown), shown);
    }
    std::string error;
    EXPECT_FALSE(trustCertificate(pins, log, mac, ip, "not a fingerprint", &error));
    EXPECT_FALSE(error.empty());
    // The MAC is in lower case here, yet its audit line must carry the upper-case form.
    EXPECT_TRUE(trustCertificate(pins, log, "00:1a:2b:00:00:20", ip, fingerprint('B')));
    EXPECT_TRUE(forgetCertificate(pins, log, mac));
    EXPECT_FALSE(forgetCertificate(pins, log, mac));  // nothing left to forget: no change, no line
    // A record that cannot be read trusts nothing, and says so.
    const std::filesystem::path folder = dir.path() / "a-folder";
    std::filesystem::create_directory(folder);
    CertificatePins unreadable(folder);
    auditCertificateCheck(log, mac, ip, unreadable.check(mac, fingerprint('C')), fingerprint('C'));

    struct Line {
        std::string action, detail, outcome;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> lines;
    for (const AuditRecord& record : readAuditTrail(log.folder(), {})) {
        EXPECT_EQ(record.entry.mac, mac);
        // Eight characters are enough to tell a bare "Refused" from "Refused:" with a reason after
        // it, without fixing the wording of the reason.
        lines.push_back({record.entry.action, record.entry.detail, record.entry.outcome.substr(0, 8)});
    }
    const std::vector<Line> expected = {
        {"certificate first use", "SHA-256 " + fingerprint('A'), "Trusted"},
        {"certificate changed",
         "recorded SHA-256 " + fingerprint('A') + ", presented SHA-256 " + fingerprint('B'), "Refused"},
        {"trust certificate", "SHA-256 not a fingerprint", "Failed: "},
        {"trust certificate", "SHA-256 " + fingerprint('B'), "Success"},
        {"forget certificate", "", "Success"},
        {"certificate check", "SHA-256 " + fingerprint('C'), "Refused:"},
    };
    // Stops here on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].action, expected[i].action) << i;
        EXPECT_EQ(lines[i].detail, expected[i].detail) << i;
        EXPECT_EQ(lines[i].outcome, expected[i].outcome) << i;
    }
}

}  // namespace
}  // namespace nimbrel

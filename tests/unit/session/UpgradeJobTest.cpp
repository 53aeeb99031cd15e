// A firmware rollout started through the session handle, on a simulated clock: its rows, the
// reboot, each second of the countdown and the face's verifying search come as UpgradeProgress
// events, its end as an UpgradeSummary, and its audit line and history once.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/EventLog.h"
#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/history/UpgradeHistory.h"
#include "engine/session/Session.h"
#include "engine/session/SessionHandle.h"
#include "engine/upgrade/DeviceUpgrade.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/CollectedEvents.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"
#include "support/SimulatedClock.h"
#include "support/TempDir.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

Settings patientSettings() {
    // The command connections never give up within the spans the test advances.
    Settings settings;
    settings.protocolTimeout = 3'600'000;
    settings.connectTimeout = 3600;
    return settings;
}

std::vector<event::UpgradeProgress> steps(const CollectedEvents& seen, event::UpgradeStep step) {
    std::vector<event::UpgradeProgress> out;
    for (const event::UpgradeProgress& p : seen.all<event::UpgradeProgress>()) {
        if (p.step == step) out.push_back(p);
    }
    return out;
}

bool hasStep(const std::vector<SessionEvent>& events, event::UpgradeStep step) {
    for (const SessionEvent& e : events) {
        if (const auto* p = std::get_if<event::UpgradeProgress>(&e); p && p->step == step) return true;
    }
    return false;
}

TEST(UpgradeJobTest, TheRolloutReportsRowsRebootCountdownAndVerdictAndWritesItsRecordsOnce) {
    SimulatedClock clock;
    TempDir dir;
    SearchManager manager(patientSettings(), std::make_unique<FakeNetworkSystem>(), clock);
    ASSERT_FALSE(manager.eventLog().loadLogFileFolder(dir.path()));
    FakeDevice fake(FakeDevice::Options{});
    manager.deviceCommandPort = fake.port();
    AnswerFields fields;
    fields.ip = "127.0.0.1";
    fields.mac = "00:1A:2B:00:00:01";
    fields.firmware = "1.0.0";
    const auto bytes = handMadeAnswer(fields);
    const auto answer = acceptAnswer(bytes);
    ASSERT_TRUE(answer);
    manager.onDiscoveryAnswer(answer->payload, answer->header);
    const DevicePtr device = manager.findDevice(fields.mac);
    ASSERT_NE(device, nullptr);
    device->locked = false;
    const std::filesystem::path firmware = dir.path() / "fw.rom";
    std::ofstream(firmware) << "firmware";
    std::string problem;
    const auto file = FirmwareFile::check(firmware, problem);
    ASSERT_TRUE(file) << problem;

    {
        Session session(manager);
        CollectedEvents seen(session.handle());
        UpgradeRollout::Options options;
        options.reboot = UpgradeRollout::Reboot::Upgraded;
        options.verify = true;
        options.waits.rebootWait = 45s;
        options.historyFolder = dir.path() / "history";
        const JobId job = session.handle().startJob(UpgradeRequest{*file, {device}, options});
        ASSERT_TRUE(seen.waitFor([](const auto& e) { return hasStep(e, event::UpgradeStep::Rows); }));
        const auto started = steps(seen, event::UpgradeStep::PhaseStarted);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].job, job);
        EXPECT_EQ(started[0].devices, 1u);
        const event::UpgradeProgress first = steps(seen, event::UpgradeStep::Rows).front();
        ASSERT_EQ(first.rows.size(), 1u);
        EXPECT_EQ(first.rows[0].mac, fields.mac);
        EXPECT_EQ(first.rows[0].versionBefore, "1.0.0");
        EXPECT_EQ(first.fileSize, 8u);

        ASSERT_NE(device->upgrade(), nullptr);
        device->upgrade()->setState(UpgradeState::Done);
        clock.advance(1s);  // the round that finds the upgrade done starts the reboot
        // The reboot's answer comes in real time; the job looks at it on its own clock.
        for (int look = 0; look < 400 && !hasStep(seen.events, event::UpgradeStep::RebootEnded); ++look) {
            seen.waitFor([](const auto& e) { return hasStep(e, event::UpgradeStep::RebootEnded); }, 20ms);
            clock.advance(UpgradeRollout::kRebootCheck);
        }
        const auto rebooted = steps(seen, event::UpgradeStep::RebootEnded);
        ASSERT_EQ(rebooted.size(), 1u);
        EXPECT_EQ(rebooted[0].rebootStatuses,
                  (std::vector<event::UpgradeReboot>{{fields.mac, fields.ip, JobStatus::Success}}));
        EXPECT_EQ(steps(seen, event::UpgradeStep::UpgradeEnded).back().rows.at(0).state, UpgradeState::Done);
        EXPECT_FALSE(hasStep(seen.events, event::UpgradeStep::SearchWanted));

        clock.advance(45s);
        ASSERT_TRUE(seen.waitFor([](const auto& e) { return hasStep(e, event::UpgradeStep::SearchWanted); }));
        const auto countdown = steps(seen, event::UpgradeStep::Countdown);
        ASSERT_FALSE(countdown.empty());
        EXPECT_LE(countdown.front().secondsLeft, 45);
        EXPECT_EQ(countdown.back().secondsLeft, 0);
        for (std::size_t i = 1; i < countdown.size(); ++i)
            EXPECT_EQ(countdown[i].secondsLeft, countdown[i - 1].secondsLeft - 1) << i;

        // The face's search found nothing of it: not back, so the verify fails.
        session.handle().upgradeSearched(job, false);
        ASSERT_TRUE(seen.waitForEnd(job));
        const auto ends = seen.all<event::JobFinished>();
        ASSERT_EQ(ends.size(), 1u);
        const UpgradeSummary summary = std::get<UpgradeSummary>(ends[0].summary);
        EXPECT_EQ(summary.outcome, UpgradeRollout::Outcome::Failed);
        ASSERT_EQ(summary.rows.size(), 1u);
        EXPECT_EQ(summary.rows[0].mac, fields.mac);
        EXPECT_TRUE(std::holds_alternative<event::JobFinished>(seen.events.back()));
    }
    // The engine wrote the phase's audit line and its history once.
    std::vector<AuditRecord> upgrades;
    for (const AuditRecord& record : readAuditTrail(manager.eventLog().folder(), {})) {
        if (record.entry.action == "upgrade") upgrades.push_back(record);
    }
    ASSERT_EQ(upgrades.size(), 1u);
    EXPECT_EQ(upgrades[0].entry.mac, fields.mac);
    device->joinDeviceThread();
}

// The session going while a rollout upgrades ends it at once (a device that never answers would
// otherwise hold it for the whole upgrade time-out), and lets go of the device's upgrade.
TEST(UpgradeJobTest, TheSessionGoingEndsARolloutUnderWay) {
    SimulatedClock clock;
    TempDir dir;
    SearchManager manager(patientSettings(), std::make_unique<FakeNetworkSystem>(), clock);
    FakeDevice fake(FakeDevice::Options{});
    manager.deviceCommandPort = fake.port();
    AnswerFields fields;
    fields.ip = "127.0.0.1";
    fields.mac = "00:1A:2B:00:00:01";
    const auto bytes = handMadeAnswer(fields);
    const auto answer = acceptAnswer(bytes);
    ASSERT_TRUE(answer);
    manager.onDiscoveryAnswer(answer->payload, answer->header);
    const DevicePtr device = manager.findDevice(fields.mac);
    device->locked = false;
    const std::filesystem::path firmware = dir.path() / "fw.rom";
    std::ofstream(firmware) << "firmware";
    std::string problem;
    const auto file = FirmwareFile::check(firmware, problem);
    ASSERT_TRUE(file) << problem;
    {
        Session session(manager);
        CollectedEvents seen(session.handle());
        session.handle().startJob(UpgradeRequest{*file, {device}, {}});
        ASSERT_TRUE(seen.waitFor([](const auto& e) { return hasStep(e, event::UpgradeStep::Rows); }));
        ASSERT_NE(device->upgrade(), nullptr);
    }
    EXPECT_EQ(device->upgrade(), nullptr);
    device->joinDeviceThread();
}

}  // namespace
}  // namespace nimbrel::test

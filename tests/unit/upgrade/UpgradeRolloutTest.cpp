// The rollout job on a simulated clock: its supervision rounds, the answer and whole-upgrade
// time-outs, the retry pause and the failure budget, and the countdown after the reboot, without
// waiting for any of them in real time.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/upgrade/DeviceUpgrade.h"
#include "engine/upgrade/UpgradeRollout.h"
#include "platform/UniqueFd.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"
#include "support/RolloutRecorder.h"
#include "support/SimulatedClock.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using Outcome = UpgradeRollout::Outcome;

/// A command port that takes connections and never answers: started devices stay where the
/// test puts them.
class SilentPort {
  public:
    SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(::listen(fd_.get(), 16), 0);
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
    }
    std::uint16_t port() const { return port_; }

  private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

Settings patientSettings() {
    // The command connections never give up within the spans the tests advance.
    Settings settings;
    settings.protocolTimeout = 3'600'000;
    settings.connectTimeout = 3600;
    return settings;
}

class UpgradeRolloutTest : public ::testing::Test {
  protected:
    UpgradeRolloutTest()
        : manager(patientSettings(), std::make_unique<test::FakeNetworkSystem>(), clock), recorder(clock) {
        firmware = dir.path() / "fw.rom";
        std::ofstream(firmware) << "firmware";
    }
    ~UpgradeRolloutTest() override {
        rollout.reset();
        if (device) device->joinDeviceThread();
    }

    /// A device as a search finds it, its command port at `port` on loopback.
    DevicePtr makeDevice(std::uint16_t port) {
        manager.deviceCommandPort = port;
        test::AnswerFields fields;
        fields.ip = "127.0.0.1";
        fields.mac = "00:1A:2B:00:00:01";
        fields.firmware = "1.0.0";
        const auto bytes = test::handMadeAnswer(fields);
        const auto answer = acceptAnswer(bytes);
        EXPECT_TRUE(answer);
        if (!answer) return nullptr;
        manager.onDiscoveryAnswer(answer->payload, answer->header);
        DevicePtr made = manager.findDevice(fields.mac);
        if (!made) return nullptr;
        made->locked = false;
        made->tcpClient().setPort(port);  // a case before may have made the record
        return made;
    }

    /// Starts a rollout of one device and waits (in real time) for its first report.
    void start(UpgradeRollout::Options options, std::uint16_t port) {
        device = makeDevice(port);
        ASSERT_NE(device, nullptr);
        std::string problem;
        const auto file = FirmwareFile::check(firmware, problem);
        ASSERT_TRUE(file) << problem;
        rollout =
            std::make_unique<UpgradeRollout>(manager, *file, Devices{device}, std::move(options), recorder);
        rollout->start();
        ASSERT_TRUE(recorder.waitFor([](const auto& r) { return r.lastReport.has_value(); }));
        ASSERT_NE(device->upgrade(), nullptr);
        begun = clock.now();
    }

    UpgradeState state() { return device->upgrade()->state(); }
    /// The job's last report, once the rounds that the clock's advance ran have been made.
    UpgradeRollout::Row lastRow() {
        rollout->report();
        return recorder.read([](const auto& r) { return r.lastReport->rows.at(0); });
    }

    test::SimulatedClock clock;
    test::TempDir dir;
    std::filesystem::path firmware;
    SearchManager manager;
    test::RolloutRecorder recorder;
    DevicePtr device;
    std::unique_ptr<UpgradeRollout> rollout;
    Clock::TimePoint begun;
};

TEST_F(UpgradeRolloutTest, TimeOutsEndTheUpgradeOnTheSecondTheyAreDue) {
    struct Case {
        const char* name;
        UpgradeWaits waits;
        UpgradeState stuckIn;
        int lastSecondGoing;  // of supervision rounds: the next one ends it
        UpgradeState endsAs;
    };
    const Case cases[] = {
        // A progress query, asked in the first round, unanswered for the answer wait.
        {"progress unanswered",
         {.answerWait = 10s, .totalWait = 500s},
         UpgradeState::Committing,
         10,
         UpgradeState::UpgradeTimeout},
        // Whole file sent and never acknowledged: the whole-upgrade wait, counted from the start.
        {"whole upgrade",
         {.answerWait = 100s, .totalWait = 30s},
         UpgradeState::FileSent,
         30,
         UpgradeState::UpgradeTimeout},
    };
    for (const Case& c : cases) {
        SilentPort port;
        UpgradeRollout::Options options;
        options.waits = c.waits;
        start(options, port.port());
        device->upgrade()->setState(c.stuckIn);
        clock.advance(std::chrono::seconds(c.lastSecondGoing));
        EXPECT_EQ(lastRow().state, c.stuckIn) << c.name << ": ended early";
        EXPECT_FALSE(recorder.read([](const auto& r) { return r.outcome; })) << c.name;
        clock.advance(1s);
        ASSERT_TRUE(recorder.waitFor([](const auto& r) { return r.outcome.has_value(); })) << c.name;
        EXPECT_EQ(state(), c.endsAs) << c.name;
        const auto ended = recorder.read([](const auto& r) { return *r.ended; });
        EXPECT_EQ(UpgradeRollout::statusText(ended.rows.at(0), ended.fileSize), "Upgrade timeout.") << c.name;
        EXPECT_EQ(recorder.read([](const auto& r) { return *r.outcome; }), Outcome::Failed) << c.name;
        rollout.reset();
        device->joinDeviceThread();
        recorder.lastReport.reset();
        recorder.ended.reset();
        recorder.outcome.reset();
    }
}

TEST_F(UpgradeRolloutTest, ACutTransferIsTriedAgainAfterThePauseUnlessTheFailureBudgetIsSpent) {
    struct Case {
        int maxFailures;
        bool retried;
    };
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        SilentPort port;
        UpgradeRollout::Options options;
        options.policy.retries = 1;
        options.policy.retryPause = 5s;
        options.policy.maxFailures = c.maxFailures;
        start(options, port.port());
        device->upgrade()->setState(UpgradeState::TransferIncomplete);
        // The round after the cut queues the retry; it waits out the pause.
        clock.advance(5s);
        UpgradeRollout::Row row = lastRow();
        EXPECT_EQ(row.attempts, 1) << c.maxFailures;
        EXPECT_EQ(row.retryWithheld, !c.retried) << c.maxFailures;
        clock.advance(1s);
        row = lastRow();
        EXPECT_EQ(row.attempts, c.retried ? 2 : 1) << c.maxFailures;
        EXPECT_EQ(row.state, c.retried ? UpgradeState::StartQueued : UpgradeState::TransferIncomplete)
            << c.maxFailures;
        if (!c.retried) {
            ASSERT_TRUE(recorder.waitFor([](const auto& r) { return r.outcome.has_value(); }));
            EXPECT_EQ(recorder.read([](const auto& r) { return *r.outcome; }), Outcome::Failed);
        }
        rollout.reset();
        device->joinDeviceThread();
        recorder.lastReport.reset();
        recorder.outcome.reset();
    }
}

TEST_F(UpgradeRolloutTest, TheCountdownRunsItsSecondsFromTheRebootThenAsksForTheSearch) {
    test::FakeDevice fake(test::FakeDevice::Options{});
    UpgradeRollout::Options options;
    options.reboot = UpgradeRollout::Reboot::Upgraded;
    options.verify = true;
    options.waits.rebootWait = 45s;
    start(options, fake.port());
    device->upgrade()->setState(UpgradeState::Done);
    clock.advance(1s);  // the round that finds the upgrade done starts the reboot
    const Clock::TimePoint rebootFrom = clock.now();
    // The reboot's answer comes in real time; the job looks at it on its own clock.
    for (int look = 0; look < 400 && recorder.read([](const auto& r) { return r.rebootsEnded; }) == 0;
         ++look) {
        recorder.waitFor([](const auto& r) { return r.rebootsEnded > 0; }, 20ms);
        clock.advance(UpgradeRollout::kRebootCheck);
    }
    ASSERT_EQ(recorder.read([](const auto& r) { return r.rebootsEnded; }), 1);
    const auto seen = fake.commandsSeen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), command::kReboot), seen.end());
    EXPECT_FALSE(recorder.read([](const auto& r) { return r.searchWantedAt; }));

    clock.advance(45s);
    ASSERT_TRUE(recorder.waitFor([](const auto& r) { return r.searchWantedAt.has_value(); }));
    const auto countdowns = recorder.read([](const auto& r) { return r.countdowns; });
    ASSERT_FALSE(countdowns.empty());
    EXPECT_LE(countdowns.front().secondsLeft, 45);
    EXPECT_EQ(countdowns.back().secondsLeft, 0);
    for (std::size_t i = 1; i < countdowns.size(); ++i) {
        EXPECT_EQ(countdowns[i].secondsLeft, countdowns[i - 1].secondsLeft - 1) << i;
        // Each second shown for a second, by the clock.
        EXPECT_EQ(std::chrono::ceil<std::chrono::seconds>(rebootFrom + 45s - countdowns[i].at).count(),
                  countdowns[i].secondsLeft)
            << i;
    }
    EXPECT_GE(*recorder.read([](const auto& r) { return r.searchWantedAt; }), rebootFrom + 45s);

    // The search found nothing of it: not back, so the verify fails.
    rollout->searched(false);
    ASSERT_TRUE(recorder.waitFor([](const auto& r) { return r.outcome.has_value(); }));
    EXPECT_EQ(recorder.read([](const auto& r) { return *r.outcome; }), Outcome::Failed);
}

}  // namespace
}  // namespace nimbrel

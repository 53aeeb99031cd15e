#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "engine/jobs/DefaultLoginSweep.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/EditIdentity.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"
#include "support/RecordingPrompter.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using Reason = DefaultLoginSweep::CloseReason;

/// Starts nothing; records what the sweep would have started.
class RecordingWorkers final : public SweepWorkers {
  public:
    explicit RecordingWorkers(std::vector<ZrnDevice*>& started, Devices& shared)
        : started_(started), shared_(shared) {}
    void startDevice(ZrnDevice& device) override { started_.push_back(&device); }
    void startSameAddress(Devices devices) override { shared_ = std::move(devices); }
    void stopSameAddress() override {}

  private:
    std::vector<ZrnDevice*>& started_;
    Devices& shared_;
};

class SweepTest : public ::testing::Test {
  protected:
    // connectTimeout is the length of the sweep in ticks. A new manager also means an empty
    // registry, so a table case does not inherit the devices of the one before.
    void makeManager(int connectTimeout) {
        Settings settings;
        settings.connectTimeout = connectTimeout;
        manager = std::make_unique<SearchManager>(settings, std::make_unique<test::FakeNetworkSystem>());
        std::filesystem::remove_all(dir.path() / "LOGFILES");  // each case reads its own records
        manager->eventLog().loadLogFileFolder(dir.path());
    }

    DevicePtr addDevice(const std::string& mac, const std::string& ip, std::uint16_t port = 1,
                        SearchMode registry = SearchMode::Broadcast) {
        test::AnswerFields f;
        f.mac = mac;
        f.ip = ip;
        const auto bytes = test::handMadeAnswer(f);
        const auto answer = acceptAnswer(bytes);
        manager->deviceCommandPort = port;
        manager->setSearchMode(registry);
        manager->onDiscoveryAnswer(answer->payload, answer->header);
        return manager->findDevice(mac, registry);
    }

    // The two vectors are not cleared here; a test that compares them runs a single sweep.
    std::unique_ptr<DefaultLoginSweep> recordingSweep() {
        return std::make_unique<DefaultLoginSweep>(*manager,
                                                   std::make_unique<RecordingWorkers>(started, shared));
    }

    // Joins all log files in whatever order the directory gives them, so callers search for a text
    // and do not rely on its position.
    std::string logText() const {
        std::string text;
        for (const auto& file : std::filesystem::directory_iterator(dir.path() / "LOGFILES")) {
            std::ifstream in(file.path());
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    test::TempDir dir;
    std::unique_ptr<SearchManager> manager;
    std::vector<ZrnDevice*> started;
    Devices shared;
};

TEST_F(SweepTest, ProgressRunsInWholePercentsUntilTheTimeUp) {
    struct Case {
        int connectTimeout;
        std::vector<int> percents;
        std::vector<int> barPositions;
    };
    // Percentages are cut to whole numbers: with a time-out of 3, two ticks give 66.7, shown as
    // 66. The bar starts at 5 and moves by 95 divided by the time-out, also cut: 95 / 3 gives 31,
    // hence 36, 67, 98. It may therefore stop short of 100.
    const Case cases[] = {
        {3, {33, 66, 100}, {36, 67, 98}},
        {10, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {14, 23, 32, 41, 50, 59, 68, 77, 86, 95}},
        {1, {100}, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectTimeout);
        makeManager(c.connectTimeout);
        addDevice("00:1A:2B:00:00:01", "198.18.0.10");  // never logs in: no worker runs
        auto sweep = recordingSweep();
        sweep->start();
        EXPECT_EQ(sweep->progressText(), "Progress: 0%");
        EXPECT_FALSE(sweep->stopEnabled());
        std::vector<int> percents;
        std::vector<int> bars;
        // The tick that closes the sweep returns false, so its values are not collected. With a
        // time-out of 3 the first three calls return true and the fourth closes, leaving the count
        // at 3.
        while (sweep->tick()) {
            percents.push_back(sweep->progressPercent());
            bars.push_back(sweep->progressBarPosition());
        }
        EXPECT_TRUE(sweep->stopEnabled());
        EXPECT_EQ(percents, c.percents);
        EXPECT_EQ(bars, c.barPositions);
        EXPECT_EQ(sweep->tickCount(), c.connectTimeout);
        EXPECT_EQ(sweep->closeReason(), Reason::TimeUp);
        EXPECT_NE(logText().find("<111>"), std::string::npos);
        EXPECT_NE(logText().find("INFO:Close by time-up(maybe query fail)!"), std::string::npos);
    }
}

TEST_F(SweepTest, BarStandsStillWhenTheTimeOutExceedsItsSpan) {
    makeManager(200);
    addDevice("00:1A:2B:00:00:01", "198.18.0.10");
    auto sweep = recordingSweep();
    sweep->start();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sweep->tick());
    // 95 / 200 is 0 in whole numbers, so the bar stays at its start of 5 while the percentage
    // still advances: 2.5, cut to 2.
    EXPECT_EQ(sweep->progressBarStep(), 0);
    EXPECT_EQ(sweep->progressBarPosition(), 5);
    EXPECT_EQ(sweep->progressPercent(), 2);  // 100 / 200 * 5
}

TEST_F(SweepTest, StatusRuleAndTheOtherCloseConditions) {
    struct Case {
        LoginState state;
        bool cipher;
        std::uint32_t pendingInfo;  // 0: no request outstanding
        const char* status;
        bool pending;
        Reason reason;
        const char* logText;
    };
    // A logged-in device with a request outstanding is still pending and runs into the time limit.
    // A failed one with a request outstanding is no longer pending, but not done either, so it
    // ends as NothingPending. AllDone needs a final login state and no request left.
    const Case cases[] = {
        {LoginState::NotYet, false, 0, "Login init", true, Reason::TimeUp, "Close by time-up"},
        {LoginState::LoggedIn, false, 7, "Login success", true, Reason::TimeUp, "Close by time-up"},
        {LoginState::LoggedIn, false, 0, "Login success", false, Reason::AllDone,
         "All devices is qeruy done!"},
        {LoginState::Failed, true, 7, "Login fail", false, Reason::NothingPending,
         "Close by variable counter!"},
        // A fresh client has not connected: closed, so a failed login with its query outstanding is over.
        {LoginState::AnswerTimeout, false, 7, "Login fail", false, Reason::NothingPending,
         "Close by variable counter!"},
        // A refused login is final (the retries with other logins come before it), and so is a
        // failure with nothing left to fetch: the table and the closing reason both say so.
        {LoginState::Failed, false, 0, "Login fail", false, Reason::AllDone, "All devices is qeruy done!"},
        {LoginState::Failed, false, 7, "Login fail", false, Reason::NothingPending,
         "Close by variable counter!"},
        {LoginState::AnswerTimeout, false, 0, "Login fail", false, Reason::AllDone,
         "All devices is qeruy done!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status + std::string(" ") + std::to_string(static_cast<int>(c.state)));
        makeManager(2);
        DevicePtr device = addDevice("00:1A:2B:00:00:01", "198.18.0.10");
        auto sweep = recordingSweep();
        sweep->start();
        // Set once the sweep has started. The recording workers leave the device alone, so this
        // state holds until the close.
        device->loginState = c.state;
        test::editIdentity(*device, [&](DeviceIdentity& id) {
            // The bitwise or binds tighter than the conditional: bit 1 is set in both branches,
            // the cipher bit only when the case asks for it.
            id.capabilityFlags = static_cast<std::uint16_t>(c.cipher ? capability::kCipher | 1 : 1);
        });
        device->pendingInfoRequest = c.pendingInfo;
        // fillList() rebuilds the rows and returns how many devices are still pending.
        EXPECT_EQ(sweep->fillList(), c.pending ? 1 : 0);
        ASSERT_EQ(sweep->rows().size(), 1u);
        EXPECT_EQ(sweep->rows()[0].status, c.status);
        EXPECT_EQ(sweep->rows()[0].ipAddress, "198.18.0.10");
        // A reported change closes only a sweep whose devices are all done, and counts no tick.
        EXPECT_EQ(sweep->update(), c.reason != Reason::AllDone);
        EXPECT_EQ(sweep->tickCount(), 0);
        // If update() has closed the sweep already, the first call returns false. Otherwise the
        // ticks run until NothingPending or the time limit of 2 closes it.
        while (sweep->tick()) {
        }
        EXPECT_EQ(sweep->closeReason(), c.reason);
        EXPECT_NE(logText().find(c.logText), std::string::npos);
    }
}

// With no devices, start() closes the sweep itself, and a later tick() must not bring it back to
// life.
TEST_F(SweepTest, EmptyRegistryClosesAtOnce) {
    makeManager(10);
    DefaultLoginSweep sweep(*manager);
    sweep.start();
    EXPECT_FALSE(sweep.running());
    EXPECT_EQ(sweep.closeReason(), Reason::EmptyRegistry);
    EXPECT_FALSE(sweep.tick());
}

TEST_F(SweepTest, PreparationAssignsLoginsAndSetsSharedAddressesApart) {
    makeManager(10);
    // Must be in the table before start(), which is where the logins are assigned.
    manager->loginTable().setCustomEntry("00:1A:2B:00:00:03", {"root", "pw-1234"});
    DevicePtr a = addDevice("00:1A:2B:00:00:01", "198.18.0.20");
    DevicePtr b = addDevice("00:1A:2B:00:00:02", "198.18.0.20");
    DevicePtr c = addDevice("00:1A:2B:00:00:03", "198.18.0.30");
    DevicePtr d = addDevice("00:1A:2B:00:00:04", "198.18.0.40");
    // The last sweep left d on the second default login.
    d->credentialSource = CredentialSource::SecondDefault;
    d->setLogin("admin", "lusk");

    auto sweep = recordingSweep();
    sweep->start();
    // a and b have the same address and go to the shared worker together, in registry order. c and
    // d are alone on theirs and get a worker each.
    EXPECT_EQ(shared, (Devices{a, b}));
    EXPECT_EQ(sweep->sameAddressDevices(), shared);
    EXPECT_EQ(started, (std::vector<ZrnDevice*>{c.get(), d.get()}));
    EXPECT_EQ(c->login().password, "pw-1234");
    EXPECT_EQ(c->credentialSource, CredentialSource::DeviceEntry);
    // A new sweep begins again with the first default login, whatever the last one ended on;
    // otherwise d would skip a login that may work by now.
    EXPECT_EQ(d->credentialSource, CredentialSource::FirstDefault);
    EXPECT_EQ(d->login().password, "zelt");
    EXPECT_EQ(sweep->rows().size(), 4u);  // devices sharing an address are still listed
}

// The first device is in both registries, the second only in the targeted one. Starting removes
// the duplicate from the targeted registry, which leaves one record there and the broadcast list
// as it was. The same-address list then holds a single device, so its worker has to cope with a
// list of one.
TEST_F(SweepTest, TargetedSweepDropsDevicesTheListHasAlready) {
    makeManager(10);
    addDevice("00:1A:2B:00:00:01", "198.18.0.20");
    addDevice("00:1A:2B:00:00:01", "198.18.0.20", 1, SearchMode::SingleAddress);
    DevicePtr fresh = addDevice("00:1A:2B:00:00:02", "198.18.0.20", 1, SearchMode::SingleAddress);
    auto sweep = recordingSweep();
    // Has to precede start(), which reads the registry to prepare the devices.
    sweep->setRegistryMode(SearchMode::SingleAddress);
    sweep->start();
    // The dropped record shared the address with the fresh one; it must not reach the worker.
    EXPECT_EQ(shared, Devices{fresh});
    EXPECT_EQ(manager->deviceCount(SearchMode::SingleAddress), 1u);
}

TEST_F(SweepTest, StopAsksFirst) {
    makeManager(10);
    addDevice("00:1A:2B:00:00:01", "198.18.0.10");
    auto sweep = recordingSweep();
    sweep->start();
    test::RecordingPrompter prompter;
    // Used up in order: the first question is declined and the sweep goes on, the second is
    // accepted and ends it.
    prompter.answers = {false, true};
    EXPECT_FALSE(sweep->stop(prompter));
    EXPECT_TRUE(sweep->running());
    EXPECT_TRUE(sweep->stop(prompter));
    EXPECT_EQ(sweep->closeReason(), Reason::Stopped);
    EXPECT_EQ(prompter.questions.front(),
              "Confirm to stop login?\nIf stop login, some information will lose.");
}

TEST_F(SweepTest, LogsInOverLoopbackWithStoredAndDefaultLoginsOneSharedAddressAtATime) {
    makeManager(10);
    manager->defaultLoginEnabled = true;
    manager->loginTable().setCustomEntry("00:1A:2B:00:00:01", {"root", "pw-1234"});
    test::FakeDevice own({.logins = {{"root", "pw-1234"}}});
    test::FakeDevice firstShared({.address = "127.0.0.2"});
    // Accepts only the second default login, so the sweep must get past one refusal to reach it.
    // It shares its address with firstShared but listens on a port of its own.
    test::FakeDevice secondShared({.address = "127.0.0.2", .logins = {{"admin", "lusk"}}});
    DevicePtr a = addDevice("00:1A:2B:00:00:01", "127.0.0.1", own.port());
    DevicePtr b = addDevice("00:1A:2B:00:00:02", "127.0.0.2", firstShared.port());
    DevicePtr c = addDevice("00:1A:2B:00:00:03", "127.0.0.2", secondShared.port());

    DefaultLoginSweep sweep(*manager);
    sweep.start();
    EXPECT_EQ(sweep.sameAddressDevices(), (Devices{b, c}));
    EXPECT_TRUE(a->hasDeviceThread());
    EXPECT_FALSE(c->hasDeviceThread());  // its turn comes after b's connection has closed
    // The sweep does not advance by itself, so the loop supplies one tick a second while the
    // workers log in. The limit of 40 only keeps a sweep that fails to close from hanging the
    // test.
    for (int i = 0; i < 40 && sweep.running(); ++i) {
        std::this_thread::sleep_for(1s);
        sweep.tick();
    }
    EXPECT_EQ(sweep.closeReason(), Reason::AllDone);
    // Refreshes the rows, so they show the login states as they are after the close.
    sweep.fillList();
    for (const auto& row : sweep.rows()) EXPECT_EQ(row.status, "Login success") << row.macText;
    // A device with its own entry is tried with that entry only.
    const auto ownTried = own.loginsTried();
    // Without this, an empty list would satisfy the next check, since 0 equals 0.
    EXPECT_FALSE(ownTried.empty());
    EXPECT_EQ(std::count(ownTried.begin(), ownTried.end(), "pw-1234"), std::ssize(ownTried));
    // The refused first default comes first and the accepted login last; the number of tries
    // between them is left open.
    EXPECT_EQ(secondShared.loginsTried().front(), "zelt");
    EXPECT_EQ(secondShared.loginsTried().back(), "lusk");
    // The login that worked is remembered under the device's MAC address.
    EXPECT_EQ(manager->loginTable().learned("00:1A:2B:00:00:03")->password, "lusk");
}

TEST_F(SweepTest, ADeviceThatVanishesDuringItsLoginEndsAsLoginFailWithoutWaitingOutTheSweep) {
    makeManager(10);
    manager->defaultLoginEnabled = true;
    test::FakeDevice gone({.vanishAt = command::kLogin});
    // Reuses the port number of the vanishing device, which works because it listens on another
    // loopback address; gone must therefore be created first.
    test::FakeDevice present({.address = "127.0.0.2", .port = gone.port()});
    addDevice("00:1A:2B:00:00:01", "127.0.0.1", gone.port());
    addDevice("00:1A:2B:00:00:02", "127.0.0.2", gone.port());
    DefaultLoginSweep sweep(*manager);
    sweep.start();
    for (int i = 0; i < 20 && sweep.running(); ++i) {
        std::this_thread::sleep_for(1s);
        sweep.tick();
    }
    // Which of the other reasons applies depends on whether a request was still outstanding, so
    // the test only rules out the time limit.
    EXPECT_NE(sweep.closeReason(), Reason::TimeUp);
    EXPECT_FALSE(sweep.running());
    sweep.fillList();
    ASSERT_EQ(sweep.rows().size(), 2u);
    // Rows follow the order in which the devices were added. The lost device must not keep the
    // second one from logging in.
    EXPECT_EQ(sweep.rows()[0].status, "Login fail");
    EXPECT_EQ(sweep.rows()[1].status, "Login success");
}

}  // namespace
}  // namespace nimbrel

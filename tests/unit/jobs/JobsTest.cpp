#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/Messages.h"
#include "engine/device/ConnectionLoop.h"
#include "engine/device/QueryInfoThreadDyna.h"
#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobRunner.h"
#include "engine/jobs/JobStatus.h"
#include "engine/jobs/RefreshAllThread.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/EditIdentity.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"
#include "support/SimulatedClock.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

TEST(JobStatusText, ShowsTheStatusTexts) {
    const std::pair<int, const char*> cases[] = {
        {0, ""},
        {1, "Wait"},
        {3, "Success"},
        {5, "Failed"},
        {15, "Login failed."},
        {17, "Cancelled."},
        {18, "File not found."},
        {20, "Timeout"},
        {21, "Disconnect"},
        {22, "Device certificate changed"},
        {23, "Too large"},
        {24, ""},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(jobStatusText(static_cast<JobStatus>(status)), text) << status;
}

TEST(JobStatusText, AReasonFollowsTheStatusOnceAndNeverRepeatsItsWords) {
    struct Case {
        JobStatus status;
        const char* reason;
        const char* shown;
    };
    const Case cases[] = {
        {JobStatus::Failed, "", "Failed"},
        {JobStatus::Failed, "HTTP 500", "Failed: HTTP 500"},
        {JobStatus::CertificateChanged,
         "Device certificate changed: recorded SHA-256 AA, presented SHA-256 BB",
         "Device certificate changed: recorded SHA-256 AA, presented SHA-256 BB"},
        {JobStatus::None, "no answer", "no answer"},
    };
    for (const Case& c : cases) EXPECT_EQ(jobStatusWithReason(c.status, c.reason), c.shown) << c.reason;
}

class JobsTest : public ::testing::Test {
  protected:
    // The default argument lets plain tests build the fixture without settings, while a derived
    // fixture can pass its own before the manager is constructed.
    explicit JobsTest(Settings settings = {})
        : manager(std::move(settings), std::make_unique<test::FakeNetworkSystem>()) {}

    // Registers a device as discovery would, reachable at `ip` on `port`.
    DevicePtr addDevice(const std::string& mac, const std::string& ip, std::uint16_t port) {
        test::AnswerFields f;
        f.mac = mac;
        f.ip = ip;
        const auto bytes = test::handMadeAnswer(f);
        const auto answer = acceptAnswer(bytes);
        // The port belongs to the manager, not to the answer, so it is set before the answer goes
        // in. The next call overwrites it; tests with two fakes on different ports count on the
        // earlier record still being reached on its own port.
        manager.deviceCommandPort = port;
        manager.onDiscoveryAnswer(answer->payload, answer->header);
        return manager.findDevice(mac);
    }

    // Runs a job the way both faces do, until every device has its final status.
    std::vector<JobStatus> runJob(JobKind jobType, const Devices& devices) {
        JobRunner job(manager, jobType, devices);
        job.start();
        // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
        // returns a value. A job that overruns the 60 s therefore still returns the statuses it
        // has so far.
        EXPECT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 60s)) << "the job never finished";
        return job.statuses();
    }

    SearchManager manager;
};

TEST_F(JobsTest, RebootJobReportsEachDevice) {
    test::FakeDevice good({});
    test::FakeDevice refusing({.address = "127.0.0.2", .logins = {}});
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", good.port());
    DevicePtr b = addDevice("00:00:00:00:00:02", "127.0.0.2", refusing.port());
    const auto statuses = runJob(JobKind::Reboot, {a, b});
    // The refused login is the reason the second one failed, and its status says so.
    EXPECT_EQ(statuses, (std::vector<JobStatus>{JobStatus::Success, JobStatus::LoginFailed}));
    EXPECT_EQ(good.commandsSeen(), (std::vector<std::uint16_t>{10, 12, 100}));
    // The job lets go of what it started.
    EXPECT_FALSE(a->hasDeviceThread());
}

TEST_F(JobsTest, DevicesSharingAnAddressAreAllServed) {
    test::FakeDevice first({});
    test::FakeDevice second({});
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", first.port());
    DevicePtr b = addDevice("00:00:00:00:00:02", "127.0.0.1", second.port());
    // Makes sure the two MACs gave two records at one address; only the port tells the fakes
    // apart.
    EXPECT_TRUE(manager.sharesIpWithOtherDevice(*a));
    const auto statuses = runJob(JobKind::Unlock, {a, b});
    EXPECT_EQ(statuses, (std::vector<JobStatus>{JobStatus::Success, JobStatus::Success}));
    EXPECT_FALSE(a->locked);
    EXPECT_FALSE(b->locked);
}

// A new list lets the old one's records go at once; one that a face still holds keeps its
// connection state and still takes commands.
TEST_F(JobsTest, ANewListLeavesARecordAFaceStillHoldsWorking) {
    test::FakeDevice held({});
    test::FakeDevice dropped({.address = "127.0.0.2"});
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", held.port());
    DevicePtr b = addDevice("00:00:00:00:00:02", "127.0.0.2", dropped.port());
    ASSERT_EQ(runJob(JobKind::Reboot, {a, b}),
              (std::vector<JobStatus>{JobStatus::Success, JobStatus::Success}));
    b.reset();
    manager.clearBroadcastRegistry();
    EXPECT_EQ(manager.deviceCount(SearchMode::Broadcast), 0u);
    EXPECT_EQ(runJob(JobKind::Reboot, {a}), std::vector<JobStatus>{JobStatus::Success});
    EXPECT_EQ(held.commandsSeen(), (std::vector<std::uint16_t>{10, 12, 100, 10, 12, 100}));
}

TEST_F(JobsTest, UnreachableDeviceShowsDisconnect) {
    test::FakeDevice closed({});
    const std::uint16_t port = closed.port();
    // The record points one port above the one the fake holds, so the fake does not get the
    // connection. The sum is an int, hence the cast back.
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", static_cast<std::uint16_t>(port + 1));
    EXPECT_EQ(runJob(JobKind::Reboot, {a}), std::vector<JobStatus>{JobStatus::Disconnect});
}

TEST_F(JobsTest, UnlockTakesTheTypedUserOnlyWhereTheHelloCarriesIt) {
    DevicePtr plain = addDevice("00:00:00:00:00:01", "127.0.0.1", 5801);
    DevicePtr named = addDevice("00:00:00:00:00:02", "127.0.0.2", 5801);
    test::editIdentity(*named, [](DeviceIdentity& id) { id.capabilityFlags = 0x5; });
    manager.loginTable().learn(named->macText(), {"old", "old-pw"});
    named->loginState = LoginState::Failed;
    EXPECT_EQ(checkUnlockSelection({plain, named}), 0);
    applyUnlockLogin(manager, {plain, named}, "operator", "typed-pw");
    EXPECT_EQ(named->loginState, LoginState::NotYet);  // the last attempt's outcome is gone
    EXPECT_EQ(plain->login().user, "admin");
    EXPECT_EQ(named->login().user, "operator");
    EXPECT_EQ(named->login().password, "typed-pw");
    EXPECT_EQ(named->credentialSource, CredentialSource::DeviceEntry);
    EXPECT_FALSE(manager.loginTable().learned(named->macText()));

    plain->locked = false;  // one unlocked device refuses the whole selection
    EXPECT_EQ(checkUnlockSelection({named, plain}), msg::kAlreadyUnlocked);
}

// Without devices there is no status to wait for, so wait has to report success instead of running
// into its deadline.
TEST_F(JobsTest, EmptyJobFinishesAtOnce) {
    JobRunner job(manager, JobKind::Reboot, {});
    job.start();
    EXPECT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 60s));
    EXPECT_TRUE(job.finished());
    EXPECT_TRUE(job.statuses().empty());
}

TEST_F(JobsTest, CancelEndsEveryDeviceNotDoneAsCancelled) {
    // The reboot is left unanswered, so the device cannot reach Success before the cancel, however
    // far the job has got by then.
    test::FakeDevice silent({.answerReboot = false});
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", silent.port());
    JobRunner job(manager, JobKind::Reboot, {a});
    job.start();
    job.cancel();
    EXPECT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(job.statuses(), std::vector<JobStatus>{JobStatus::Cancelled});
}

class QuickJobsTest : public JobsTest {
  protected:
    // Static because it runs as an argument to the base constructor, before the fixture object
    // exists.
    static Settings quick() {
        Settings s;
        s.connectTimeout = 1;
        return s;
    }
    QuickJobsTest() : JobsTest(quick()) {}
};

TEST_F(QuickJobsTest, ARebootThatIsNeverAnsweredEndsAsTimeout) {
    test::FakeDevice silent({.answerReboot = false});
    // It listens on the same port number at another loopback address, so both records can share
    // one command port. The answered device must succeed although its neighbour runs into the time
    // limit.
    test::FakeDevice good({.address = "127.0.0.2", .port = silent.port()});
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", silent.port());
    DevicePtr b = addDevice("00:00:00:00:00:02", "127.0.0.2", silent.port());
    EXPECT_EQ(runJob(JobKind::Reboot, {a, b}),
              (std::vector<JobStatus>{JobStatus::Timeout, JobStatus::Success}));
    // It logged in and was sent the reboot: only the answer was missing.
    EXPECT_EQ(silent.commandsSeen(), (std::vector<std::uint16_t>{10, 12, 100}));
    EXPECT_EQ(a->loginState, LoginState::LoggedIn);
}

TEST_F(QuickJobsTest, DevicesThatVanishOrAnswerTooLateEndWithTheirOwnStatus) {
    struct Case {
        const char* what;
        test::FakeDevice::Options device;
        JobStatus status;
    };
    // For the last case the limit adds up to 1 + 1 + 5 = 7 s, and the answer comes after 9 s, so
    // it is late by a clear margin.
    const Case cases[] = {
        {"gone during the login", {.vanishAt = command::kLogin}, JobStatus::Disconnect},
        {"gone when the command comes", {.vanishAt = command::kReboot}, JobStatus::Disconnect},
        // The job's limit here is the 1 s connection time-out, 1 s for the device to settle and the 5 s
        // answer wait.
        {"answers after the limit",
         {.rebootAnswerDelay = std::chrono::milliseconds(9000)},
         JobStatus::Timeout},
    };
    for (const Case& c : cases) {
        test::FakeDevice fake(c.device);
        DevicePtr device = addDevice("00:00:00:00:00:01", "127.0.0.1", fake.port());
        EXPECT_EQ(runJob(JobKind::Reboot, {device}), std::vector<JobStatus>{c.status}) << c.what;
        // Nothing is left running.
        EXPECT_FALSE(device->hasDeviceThread()) << c.what;
        // Each case registers the same MAC, so the registry is emptied to let the next one start
        // from a fresh record.
        manager.clearBroadcastRegistry();
    }
}

// The job's limit for a command is a timer on the loop's clock: the connect time-out, the pause
// after connecting and the answer wait, and not a moment less.
TEST(JobsSimulatedTime, AnUnansweredCommandTimesOutAtTheJobsLimitAndItsAttemptIsLetGo) {
    test::SimulatedClock clock;
    SearchManager manager(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock);
    test::FakeDevice silent({.answerReboot = false});
    test::AnswerFields f;
    f.mac = "00:00:00:00:00:01";
    f.ip = "127.0.0.1";
    const auto bytes = test::handMadeAnswer(f);
    const auto answer = acceptAnswer(bytes);
    manager.deviceCommandPort = silent.port();
    manager.onDiscoveryAnswer(answer->payload, answer->header);
    DevicePtr device = manager.findDevice(f.mac);
    JobRunner job(manager, JobKind::Reboot, {device});
    job.start();
    const auto until = std::chrono::steady_clock::now() + 10s;
    const auto rebootSeen = [&] {
        const auto seen = silent.commandsSeen();
        return std::find(seen.begin(), seen.end(), command::kReboot) != seen.end();
    };
    while (device->connState != ConnState::Connected && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    clock.advance(1s);  // the pause after connecting
    while (!rebootSeen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(rebootSeen());
    clock.settle();
    // Counted from when the command was queued: 10 s connect time-out + 1 s pause + 5 s answer wait.
    clock.advance(15s - 1ms);
    EXPECT_EQ(job.statuses(), std::vector<JobStatus>{JobStatus::Running});
    EXPECT_FALSE(job.finished());
    clock.advance(1ms);
    EXPECT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(job.statuses(), std::vector<JobStatus>{JobStatus::Timeout});
    manager.connectionLoop().runAndWait([] {});
    EXPECT_FALSE(device->hasDeviceThread());
}

TEST_F(JobsTest, RefreshAllQueriesEveryDeviceAndStopsTheWorkers) {
    test::FakeDevice one({});
    test::FakeDevice two({.address = "127.0.0.2"});
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", one.port());
    DevicePtr b = addDevice("00:00:00:00:00:02", "127.0.0.2", two.port());
    // Atomic because the callback that sets it may run on another thread; it is read only after
    // the join.
    std::atomic<bool> done = false;
    RefreshAllThread refresh(manager, [&] { done = true; });
    refresh.start();
    refresh.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(refresh.answered(), 2);
    EXPECT_EQ(a->infoText("Uptime"), "5 min");
    EXPECT_TRUE(b->isInterfaceInfoDone());
    EXPECT_FALSE(a->hasDeviceThread());
    EXPECT_FALSE(b->hasDeviceThread());
    const auto outcomes = refresh.outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].status, JobStatus::Success);
    EXPECT_EQ(outcomes[1].status, JobStatus::Success);
}

TEST_F(QuickJobsTest, RegistryClearedWhileRefreshAndQueryThreadsRun) {
    test::FakeDevice slow({.answerHello = false});
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", slow.port());
    DevicePtr b = addDevice("00:00:00:00:00:02", "127.0.0.2", slow.port());
    std::atomic<int> ended = 0;
    RefreshAllThread refresh(manager, [&] { ++ended; });
    QueryInfoThreadDyna query(a, [&](bool) { ++ended; });
    query.start();
    refresh.start();
    // Once the refresh has queried both devices, every record leaves the registry while both
    // threads still wait on them.
    for (int i = 0; i < 500 && !(a->hasDeviceThread() && b->hasDeviceThread() && b->pendingInfoRequest != 0);
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(b->hasDeviceThread());
    a.reset();
    b.reset();
    manager.clearBroadcastRegistry();
    EXPECT_EQ(manager.deviceCount(SearchMode::Broadcast), 0u);
    refresh.join();
    query.join();
    EXPECT_EQ(ended, 2);
    const auto outcomes = refresh.outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome.status, JobStatus::Timeout);
}

TEST_F(JobsTest, DiscoveryAnswersArrivingDuringALoginLeaveItIntact) {
    test::FakeDevice device({});
    DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", device.port());
    test::AnswerFields moved;
    moved.mac = "00:00:00:00:00:01";
    moved.ip = "127.0.0.1";
    // A different model name for the same MAC and address lets the end of the test see that the
    // answers were applied.
    moved.model = "ZR-5000b";
    const auto bytes = test::handMadeAnswer(moved);
    const auto answer = acceptAnswer(bytes);
    ASSERT_TRUE(answer);
    std::atomic<bool> stop = false;
    // The desktop's listening endpoints keep taking answers while logins run.
    std::jthread discovery([&] {
        // The stop flag normally ends the loop; the cap of 20000 answers bounds it in any case.
        for (int i = 0; i < 20000 && !stop; ++i) manager.onDiscoveryAnswer(answer->payload, answer->header);
    });
    EXPECT_EQ(runJob(JobKind::Unlock, {a}), std::vector<JobStatus>{JobStatus::Success});
    stop = true;
    discovery.join();
    EXPECT_EQ(a->identity().modelName, "ZR-5000b");
    // Same pointer as at the start: the answers updated the existing record and did not put a new
    // one in its place while the job was using it.
    EXPECT_EQ(manager.findDevice("00:00:00:00:00:01"), a);
}

}  // namespace
}  // namespace nimbrel

/*
 * Runs device jobs from selection to final status against fake devices that listen on loopback
 * addresses. Devices enter the SearchManager through a discovery answer, prepareJob sets up the
 * selected ones, and a MultiDeviceWorkThread works through them while a JobWatch is polled for
 * progress. The outcome is read from each device's jobStatus. Unlock logins, a worker without a
 * job and the refresh of all devices are tested on the same fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/JobStatus.h"
#include "engine/Messages.h"
#include "engine/MultiDeviceWorkThread.h"
#include "engine/RefreshAllThread.h"
#include "engine/SearchManager.h"
#include "engine/UiDispatcher.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

TEST(JobStatusText, ShowsTheStatusTexts) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0, ""},         {1, "Wait"},     {3, "Success"}, {5, "Failed"},       {15, "Login failed."},
        {17, "Cancelled."}, {18, "File not found."}, {20, "Timeout"}, {21, "Disconnect"}, {22, ""},
    };
    // The cast makes a failure print the status as a number; a uint8_t would be printed as a
    // character.
    for (const auto& [status, text] : cases) EXPECT_EQ(jobStatusText(status), text) << int(status);
}

class JobsTest : public ::testing::Test {
protected:
    JobsTest() : manager(Settings{}, std::make_unique<test::FakeNetworkSystem>()) {}

    // Registers a device as discovery would, reachable at 127.0.0.1 on `port`.
    ZrnDevice* addDevice(const std::string& mac, const std::string& ip, std::uint16_t port) {
        test::AnswerFields f;
        f.mac = mac;
        f.ip = ip;
        const auto bytes = test::handMadeAnswer(f);
        const auto answer = acceptAnswer(bytes);
        // Set before the answer is handed over, because the tests register devices with different
        // ports on one manager.
        manager.deviceCommandPort = port;
        manager.onDiscoveryAnswer(answer->payload, answer->header);
        return manager.findDevice(mac);
    }

    // Follows a job the way the job window does, until nothing is active any more.
    std::vector<std::uint8_t> runJob(std::uint16_t jobType, std::vector<ZrnDevice*> devices) {
        // Preparation comes before the worker starts, since the worker is given only the manager
        // and has to find its devices there.
        prepareJob(manager, jobType, devices);
        MultiDeviceWorkThread worker(manager);
        worker.start();
        JobWatch watch(jobType, devices);
        // Waits at most 100 rounds of 200 ms, about 20 seconds. A job that hangs then returns its
        // unfinished statuses, and the comparison fails instead of blocking the run.
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(200ms);
            if (watch.tick().active == 0 && worker.finished()) break;
        }
        std::vector<std::uint8_t> statuses;
        for (ZrnDevice* d : devices) statuses.push_back(d->jobStatus);
        return statuses;
    }

    SearchManager manager;
};

TEST_F(JobsTest, RebootJobReportsEachDevice) {
    test::FakeDevice good({});
    // With an empty login list this device accepts nobody, so its job must fail without affecting
    // the other device's success.
    test::FakeDevice refusing({.address = "127.0.0.2", .logins = {}});
    ZrnDevice* a = addDevice("00:00:00:00:00:01", "127.0.0.1", good.port());
    ZrnDevice* b = addDevice("00:00:00:00:00:02", "127.0.0.2", refusing.port());
    const auto statuses = runJob(job_type::kReboot, {a, b});
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{job_status::kSuccess, job_status::kFailed}));
    EXPECT_EQ(good.commandsSeen(), (std::vector<std::uint16_t>{10, 12, 100}));
}

TEST_F(JobsTest, DevicesSharingAnAddressAreAllServed) {
    test::FakeDevice first({});
    test::FakeDevice second({});
    ZrnDevice* a = addDevice("00:00:00:00:00:01", "127.0.0.1", first.port());
    ZrnDevice* b = addDevice("00:00:00:00:00:02", "127.0.0.1", second.port());
    // Sharing is judged by IP address alone; the two devices still answer on different ports.
    EXPECT_TRUE(manager.sharesIpWithOtherDevice(*a));
    const auto statuses = runJob(job_type::kUnlock, {a, b});
    EXPECT_EQ(statuses, (std::vector<std::uint8_t>{job_status::kSuccess, job_status::kSuccess}));
    EXPECT_FALSE(a->locked);
    EXPECT_FALSE(b->locked);
}

TEST_F(JobsTest, UnreachableDeviceShowsDisconnect) {
    test::FakeDevice closed({});
    const std::uint16_t port = closed.port();
    ZrnDevice* a = addDevice("00:00:00:00:00:01", "127.0.0.1", static_cast<std::uint16_t>(port + 1));
    EXPECT_EQ(runJob(job_type::kReboot, {a}), std::vector<std::uint8_t>{job_status::kDisconnect});
}

TEST_F(JobsTest, UnlockTakesTheTypedUserOnlyWhereTheHelloCarriesIt) {
    ZrnDevice* plain = addDevice("00:00:00:00:00:01", "127.0.0.1", 5801);
    ZrnDevice* named = addDevice("00:00:00:00:00:02", "127.0.0.2", 5801);
    // These flags make the difference between the two devices: this one takes the typed user name,
    // while the other stays with "admin".
    named->capabilityFlags = 0x5;
    manager.loginTable().learn(named->macText, {"old", "old-pw"});
    EXPECT_EQ(checkUnlockSelection({plain, named}), 0);
    applyUnlockLogin(manager, {plain, named}, "operator", "typed-pw");
    EXPECT_EQ(plain->login().user, "admin");
    EXPECT_EQ(named->login().user, "operator");
    EXPECT_EQ(named->login().password, "typed-pw");
    EXPECT_EQ(named->credentialSource, CredentialSource::DeviceEntry);
    // Applying a typed login must also drop the learned "old" entry, and the login then counts as
    // the device's own.
    EXPECT_FALSE(manager.loginTable().learned(named->macText));

    plain->locked = false;  // one unlocked device refuses the whole selection
    EXPECT_EQ(checkUnlockSelection({named, plain}), msg::kAlreadyUnlocked);
}

TEST_F(JobsTest, EmptyJobEndsWithoutFinishing) {
    MultiDeviceWorkThread worker(manager);
    worker.start();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(worker.deviceCount(), 0);
    // A worker with no devices never reports finished, so code that waits for it needs another way
    // out. runJob would use up all its rounds on an empty list.
    EXPECT_FALSE(worker.finished());
}

TEST_F(JobsTest, RefreshAllQueriesEveryDeviceAndStopsTheWorkers) {
    test::FakeDevice one({});
    test::FakeDevice two({.address = "127.0.0.2"});
    ZrnDevice* a = addDevice("00:00:00:00:00:01", "127.0.0.1", one.port());
    ZrnDevice* b = addDevice("00:00:00:00:00:02", "127.0.0.2", two.port());
    InlineDispatcher ui;
    bool done = false;
    RefreshAllThread refresh(manager, ui, [&] { done = true; });
    refresh.start();
    // Polls for up to 10 seconds. If the refresh is not through by then, the checks below fail
    // instead of the test hanging.
    for (int i = 0; i < 100 && !refresh.finished(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(done);
    EXPECT_EQ(refresh.answered(), 2);
    EXPECT_EQ(a->infoText("Uptime"), "5 min");
    EXPECT_TRUE(b->isInterfaceInfoDone());
}

}  // namespace
}  // namespace nimbrel

// Refresh All and the same-address jobs on a simulated clock: their pauses and limits are loop
// timers, so the test moves time on by hand while the devices stand in on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/jobs/AssignSameIPThread.h"
#include "engine/jobs/RefreshAllThread.h"
#include "engine/jobs/SameIPThread.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/EditIdentity.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"
#include "support/SimulatedClock.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class LoopJobsTest : public ::testing::Test {
  protected:
    static Settings settings() {
        Settings s;
        s.connectTimeout = 10;
        // No answer time-out within the spans the tests advance: a silent device stays silent.
        s.protocolTimeout = 600000;
        return s;
    }

    LoopJobsTest() {
        auto fake = std::make_unique<test::FakeNetworkSystem>();
        network = fake.get();
        network->addresses = std::vector<AddressRow>{{test::ip("198.18.0.1"), 7, test::ip("255.255.255.0")}};
        manager = std::make_unique<SearchManager>(settings(), std::move(fake), clock);
        manager->refreshAddressTable();
    }

    DevicePtr addDevice(const std::string& mac, std::uint16_t port, std::uint8_t lastMacByte = 1) {
        test::AnswerFields f;
        f.mac = mac;
        f.ip = "127.0.0.1";
        const auto bytes = test::handMadeAnswer(f);
        const auto answer = acceptAnswer(bytes);
        manager->deviceCommandPort = port;
        manager->onDiscoveryAnswer(answer->payload, answer->header);
        DevicePtr device = manager->findDevice(mac);
        test::editIdentity(*device, [lastMacByte](DeviceIdentity& id) { id.deviceMac[5] = lastMacByte; });
        manager->loginTable().assignDeviceCredentials(*device, false);
        return device;
    }

    /// The device's connect arrives in real time; the pause after it is a loop timer.
    void connectAndSettle(const DevicePtr& device) {
        ASSERT_TRUE(eventually([&] { return device->connState == ConnState::Connected; }));
        clock.advance(1s);
    }

    test::SimulatedClock clock;
    test::FakeNetworkSystem* network = nullptr;
    std::unique_ptr<SearchManager> manager;
};

// The pause before the queries, then the connection time-out for the answers: an empty list ends
// after the pause, a device that never answers at the time-out, and a stop at once; each way the
// workers are stopped before the end.
TEST_F(LoopJobsTest, RefreshAllPausesThenWaitsForTheAnswersUpToTheConnectionTimeOut) {
    struct Case {
        const char* what;
        bool withDevice;
        bool stop;
        std::chrono::milliseconds endsAfterQuery;
    };
    const Case cases[] = {
        {"empty list", false, false, 0ms},
        {"silent device", true, false, 10s},
        {"stopped", true, true, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manager->clearBroadcastRegistry();
        test::FakeDevice silent({.answerHello = false});
        DevicePtr device = c.withDevice ? addDevice("00:00:00:00:00:01", silent.port()) : nullptr;
        RefreshAllThread refresh(*manager, nullptr);
        refresh.start();
        clock.settle();
        clock.advance(RefreshAllThread::kStartDelay - 1ms);
        EXPECT_FALSE(refresh.finished());
        if (device) {
            EXPECT_EQ(device->pendingInfoRequest, 0u);
        }
        clock.advance(1ms);
        if (c.endsAfterQuery > 0ms) {
            ASSERT_TRUE(device->pendingInfoRequest != 0);
            connectAndSettle(device);
            clock.advance(c.endsAfterQuery - 1s - 1ms);
            EXPECT_FALSE(refresh.finished());
            clock.advance(1ms);
        }
        if (c.stop) refresh.requestTermination();
        refresh.join();
        EXPECT_TRUE(refresh.finished());
        EXPECT_EQ(refresh.answered(), 0);
        const auto outcomes = refresh.outcomes();
        ASSERT_EQ(outcomes.size(), c.withDevice ? 1u : 0u);
        if (device) {
            EXPECT_EQ(outcomes[0].status, JobStatus::Timeout);
            EXPECT_FALSE(device->hasDeviceThread());
        }
    }
}

// The second device starts only once the first has had its login and its connection has closed:
// a first device that never answers its hello holds the second back for the 15 s limit.
TEST_F(LoopJobsTest, SameAddressDevicesComeUpOneAfterAnother) {
    test::FakeDevice silent({.answerHello = false});
    test::FakeDevice answering({});
    DevicePtr first = addDevice("00:00:00:00:00:01", silent.port());
    DevicePtr second = addDevice("00:00:00:00:00:02", answering.port());
    // What brings each connection to its login.
    first->sendHello();
    second->sendHello();
    SameIPThread job({first, second});
    job.start();
    clock.settle();
    connectAndSettle(first);  // the attempt's wait is over; the login's 15 s start
    clock.advance(SameIPThread::kStepLimit - 1ms);
    EXPECT_EQ(first->connState, ConnState::Connected);
    EXPECT_FALSE(second->hasDeviceThread());
    EXPECT_EQ(answering.connections(), 0);
    clock.advance(1ms);
    // The first connection is asked to close; once it has, the second device starts.
    ASSERT_TRUE(eventually([&] { return second->hasDeviceThread(); }));
    EXPECT_NE(first->connState, ConnState::Connected);
    connectAndSettle(second);
    ASSERT_TRUE(eventually([&] { return job.finished(); }));
    EXPECT_EQ(second->loginState, LoginState::LoggedIn);
    EXPECT_NE(second->connState, ConnState::Connected);
}

// A stop (the sweep's close) still closes the connection of the device under way, and starts no
// other.
TEST_F(LoopJobsTest, AStoppedSameAddressJobClosesTheDeviceUnderWayAndStartsNoOther) {
    test::FakeDevice silent({.answerHello = false});
    test::FakeDevice answering({});
    DevicePtr first = addDevice("00:00:00:00:00:01", silent.port());
    DevicePtr second = addDevice("00:00:00:00:00:02", answering.port());
    first->sendHello();
    SameIPThread job({first, second});
    job.start();
    clock.settle();
    connectAndSettle(first);
    ASSERT_EQ(first->connState, ConnState::Connected);
    job.requestTermination();
    ASSERT_TRUE(eventually([&] { return job.finished() && first->connState != ConnState::Connected; }));
    clock.advance(SameIPThread::kStepLimit * 2);
    EXPECT_FALSE(second->hasDeviceThread());
    EXPECT_EQ(answering.connections(), 0);
}

// In MAC order, each device's path is pinned while its queued command goes out and removed once
// it is answered, or after the wait when it is not.
TEST_F(LoopJobsTest, AssignSameAddressServesEachDeviceInMacOrderWithItsPathPinned) {
    test::FakeDevice silent({.answerReboot = false});
    test::FakeDevice answering({});
    DevicePtr first = addDevice("00:00:00:00:00:01", silent.port(), 1);
    DevicePtr second = addDevice("00:00:00:00:00:02", answering.port(), 2);
    const std::uint32_t firstSequence = first->reboot(false);
    const std::uint32_t secondSequence = second->reboot(false);
    network->calls.clear();
    const auto isFor = [](const std::string& call, const char* mac) { return call.ends_with(mac); };
    std::vector<std::string> duringFirst;
    {
        AssignSameIPThread job(*manager, {{"00:00:00:00:00:02", second}, {"00:00:00:00:00:01", first}},
                               {{"00:00:00:00:00:01", firstSequence}, {"00:00:00:00:00:02", secondSequence}});
        EXPECT_EQ(job.waitPerDevice(), 20s);
        job.start();
        clock.settle();
        connectAndSettle(first);
        ASSERT_TRUE(eventually([&] { return silent.commandsSeen().size() == 3; }));
        clock.advance(job.waitPerDevice() - 1s - 1ms);
        // The calls are made on the loop: read there.
        manager->connectionLoop().runAndWait([&] { duringFirst = network->calls; });
        EXPECT_FALSE(second->hasDeviceThread());
        clock.advance(1ms);
        connectAndSettle(second);
        ASSERT_TRUE(eventually([&] { return job.finished(); }));
    }
    EXPECT_FALSE(first->getCommandResult(firstSequence).has_value());
    EXPECT_TRUE(second->getCommandResult(secondSequence).has_value());
    ASSERT_TRUE(eventually([&] { return second->connState == ConnState::None; }));
    std::vector<std::string> calls;
    manager->connectionLoop().runAndWait([&] { calls = network->calls; });
    // (The connections pin and remove the path as well.) The first device's path stands through
    // its whole wait, the second's turn starts only once it is removed, and none is left behind.
    ASSERT_FALSE(duringFirst.empty());
    EXPECT_EQ(duringFirst.front(), "neigh add 127.0.0.1 if7 mac1");
    EXPECT_TRUE(isFor(duringFirst.back(), "metric 276") && duringFirst.back().starts_with("route add"));
    EXPECT_TRUE(std::none_of(duringFirst.begin(), duringFirst.end(),
                             [&](const std::string& call) { return isFor(call, "mac2"); }));
    const auto secondAdd = std::find(calls.begin(), calls.end(), "neigh add 127.0.0.1 if7 mac2");
    ASSERT_NE(secondAdd, calls.end());
    ASSERT_GE(secondAdd - calls.begin(), 2);
    EXPECT_EQ(*(secondAdd - 2), "neigh del 127.0.0.1 if7");
    EXPECT_EQ(*(secondAdd - 1), "route del 127.0.0.1 if7 metric 276");
    EXPECT_EQ(calls.back(), "route del 127.0.0.1 if7 metric 276");
}

}  // namespace
}  // namespace nimbrel

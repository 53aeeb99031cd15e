// The locate session's commands in the audit trail, against a device stand-in on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "engine/audit/AuditTrail.h"
#include "engine/device/TcpClient.h"
#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatus.h"
#include "engine/jobs/LocateSession.h"
#include "support/EditIdentity.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"
#include "support/SimulatedClock.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

/// A loopback port nobody listens on: a connect to it is refused at once.
std::uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t size = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    ::close(fd);
    return ntohs(at.sin_port);
}

TEST(LocateSession, EachCommandIsAuditedWithItsOutcomeAsTheLocateJobRecordsIt) {
    test::FakeDevice answering({});
    test::FakeDevice silent({.answerHello = false});
    const std::uint16_t refused = closedPort();
    const std::string cancelled(jobStatusText(JobStatus::Cancelled));
    struct Case {
        const char* name;
        std::uint16_t port;
        bool endEarly;  // the session goes before anything was answered
        std::vector<std::string> audited;
        bool connectFailed;
    };
    const Case cases[] = {
        {"answers", answering.port(), false, {"locate on: Success", "locate off: Success"}, false},
        {"refuses the connection", refused, false, {"locate on: Disconnect", "locate off: Disconnect"}, true},
        {"never answers, the session goes",
         silent.port(),
         true,
         {"locate on: " + cancelled, "locate off: " + cancelled},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        SearchManager manager(Settings{}, std::make_unique<test::FakeNetworkSystem>());
        ASSERT_FALSE(manager.eventLog().loadLogFileFolder(dir.path()));
        auto device = std::make_shared<ZrnDevice>(manager.settings(), &manager);
        test::editIdentity(*device, [](DeviceIdentity& id) {
            id.capabilityFlags = 1;
            id.macText = "00:1A:2B:3C:4D:5E";
            id.ipAddress = "127.0.0.1";
        });
        device->tcpClient().setPort(c.port);
        manager.loginTable().assignDeviceCredentials(*device, false);
        const auto audited = [&] {
            std::vector<std::string> out;
            for (const AuditRecord& r : readAuditTrail(manager.eventLog().folder(), {})) {
                EXPECT_EQ(r.entry.mac, "00:1A:2B:3C:4D:5E");
                EXPECT_EQ(r.entry.ip, "127.0.0.1");
                out.push_back(r.entry.action + ": " + r.entry.outcome);
            }
            return out;
        };
        std::atomic<bool> failed{false};
        {
            LocateSession session(device, [&failed] { failed = true; });
            session.start();
            if (!c.endEarly) {
                // The "on" outcome is written while the signal is still on.
                EXPECT_TRUE(eventually([&] { return audited().size() == 1; }));
                session.end();
                EXPECT_TRUE(eventually([&] { return session.settled(); }));
            }
        }
        EXPECT_EQ(audited(), c.audited);
        EXPECT_EQ(failed.load(), c.connectFailed);
        device->joinDeviceThread();
    }
}

// A device that takes the connection and never answers: once "off" is queued the audit waits the
// connection time-out and an answer's wait, in loop time, then records both as timed out.
TEST(LocateSession, UnansweredCommandsAreAuditedAsTimedOutAfterTheConnectTimeOutAndAnAnswersWait) {
    test::FakeDevice silent({.answerHello = false});
    test::TempDir dir;
    test::SimulatedClock clock;
    Settings settings;
    settings.connectTimeout = 4;
    settings.protocolTimeout = 600000;  // no answer time-out of the connection's own meanwhile
    SearchManager manager(settings, std::make_unique<test::FakeNetworkSystem>(), clock);
    ASSERT_FALSE(manager.eventLog().loadLogFileFolder(dir.path()));
    auto device = std::make_shared<ZrnDevice>(manager.settings(), &manager);
    test::editIdentity(*device, [](DeviceIdentity& id) {
        id.macText = "00:1A:2B:3C:4D:5E";
        id.ipAddress = "127.0.0.1";
    });
    device->tcpClient().setPort(silent.port());
    manager.loginTable().assignDeviceCredentials(*device, false);
    const auto audited = [&] {
        std::vector<std::string> out;
        for (const AuditRecord& r : readAuditTrail(manager.eventLog().folder(), {}))
            out.push_back(r.entry.action + ": " + r.entry.outcome);
        return out;
    };
    {
        LocateSession session(device, nullptr);
        // Each attempt's connect arrives in real time; the pause after it is a loop timer.
        session.start();
        clock.settle();
        ASSERT_TRUE(eventually([&] { return device->connState == ConnState::Connected; }));
        session.end();
        clock.settle();
        ASSERT_TRUE(eventually([&] {
            return device->tcpClient().connectionsEnded() == 1 && device->connState == ConnState::Connected;
        }));
        clock.advance(std::chrono::seconds(settings.connectTimeout) + 6s - 1ms);
        EXPECT_FALSE(session.settled());
        EXPECT_TRUE(audited().empty());
        clock.advance(1ms);
        EXPECT_TRUE(session.settled());
    }
    const std::string timedOut(jobStatusText(JobStatus::Timeout));
    EXPECT_EQ(audited(), (std::vector<std::string>{"locate on: " + timedOut, "locate off: " + timedOut}));
    device->joinDeviceThread();
}

}  // namespace
}  // namespace nimbrel

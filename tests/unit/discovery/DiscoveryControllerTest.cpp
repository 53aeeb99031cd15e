#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "engine/device/ConnectionLoop.h"
#include "engine/discovery/DiscoveryController.h"
#include "engine/discovery/SearchManager.h"
#include "engine/discovery/StopUdpThread.h"
#include "engine/discovery/UdpEndpoint.h"
#include "support/Bytes.h"
#include "support/FakeNetworkSystem.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

// Sends one datagram to 127.0.0.1:port.
void sendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // A failed assertion leaves this helper but not the test that called it, which then runs on
    // into its own wait for the answer.
    ASSERT_TRUE(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(
        ::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(bytes.size()));
}

// A free UDP port on loopback.
std::uint16_t freePort() {
    // Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The
    // socket closes on return so that the controller can bind the same port. A return of 0 means
    // that none was found, which callers have to check.
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        return 0;
    }
    return ntohs(at.sin_port);
}

std::size_t threadCount() {
    // Linux keeps one entry here for each thread of the process.
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

std::unique_ptr<test::FakeNetworkSystem> loopbackOnly() {
    auto network = std::make_unique<test::FakeNetworkSystem>();
    // The adapter and the address row agree on index 1, address and mask, so the manager sees a
    // machine whose one network is loopback.
    network->adapterList =
        std::vector<AdapterInfo>{{"lo", 1, {}, {{test::ip("127.0.0.1"), test::ip("255.0.0.0")}}}};
    network->addresses = std::vector<AddressRow>{{test::ip("127.0.0.1"), 1, test::ip("255.0.0.0")}};
    return network;
}

// Records warnings for the test to read and answers no to every question, so nothing ever blocks
// on a user.
class SilentPrompter final : public Prompter {
  public:
    std::vector<std::string> warnings;
    void warning(std::string_view text, std::string_view) override { warnings.emplace_back(text); }
    void information(std::string_view, std::string_view) override {}
    bool question(std::string_view, std::string_view) override { return false; }
};

TEST(DiscoveryController, EndpointsAnswerOnTheConnectionLoopWithNoThreadOfTheirOwn) {
    Settings settings;
    SearchManager manager(settings, loopbackOnly());
    SilentPrompter prompter;
    const std::uint16_t port = freePort();
    ASSERT_NE(port, 0);
    const std::size_t before = threadCount();
    {
        DiscoveryController controller(manager, prompter, settings);
        controller.setLocalPort(port);
        ASSERT_TRUE(controller.startUdpServers());
        EXPECT_EQ(threadCount(), before);

        test::AnswerFields fields;
        fields.mac = "00:1A:2B:3C:4D:01";
        sendTo(port, test::handMadeAnswer(fields));
        EXPECT_TRUE(
            manager.deviceChanges().waitUntil([&] { return manager.deviceCount(SearchMode::Broadcast) == 1; },
                                              ChangeSignal::Clock::now() + 10s));
        EXPECT_EQ(threadCount(), before);

        // A second pair replaces the first on the same port, and the first takes nothing more.
        ASSERT_TRUE(controller.startUdpServers());
        fields.mac = "00:1A:2B:3C:4D:02";
        sendTo(port, test::handMadeAnswer(fields));
        EXPECT_TRUE(
            manager.deviceChanges().waitUntil([&] { return manager.deviceCount(SearchMode::Broadcast) == 2; },
                                              ChangeSignal::Clock::now() + 10s));
        EXPECT_TRUE(controller.stopUdpServers());
        EXPECT_EQ(threadCount(), before);
    }
    EXPECT_TRUE(prompter.warnings.empty());
}

// The stop a window waits for is work on the connection loop, with no thread of its own: it is
// told there once both endpoints have stopped, and the endpoints take nothing more.
TEST(DiscoveryController, TheEndpointsStopOnTheConnectionLoop) {
    Settings settings;
    SearchManager manager(settings, loopbackOnly());
    SilentPrompter prompter;
    const std::uint16_t port = freePort();
    ASSERT_NE(port, 0);
    DiscoveryController controller(manager, prompter, settings);
    controller.setLocalPort(port);
    ASSERT_TRUE(controller.startUdpServers());
    const std::size_t before = threadCount();
    std::promise<bool> ended;
    StopUdpThread stop(controller);
    stop.start([&] { ended.set_value(manager.connectionLoop().isInLoopThread()); });
    EXPECT_EQ(threadCount(), before);
    std::future<bool> onLoop = ended.get_future();
    ASSERT_EQ(onLoop.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(onLoop.get());
    EXPECT_TRUE(stop.done());
    EXPECT_TRUE(stop.stopped());

    test::AnswerFields fields;
    fields.mac = "00:1A:2B:3C:4D:01";
    sendTo(port, test::handMadeAnswer(fields));
    manager.connectionLoop().runAndWait([] {});  // a turn that would have taken it
    EXPECT_EQ(manager.deviceCount(SearchMode::Broadcast), 0u);
    EXPECT_TRUE(controller.stopUdpServers());  // nothing left to stop
    EXPECT_TRUE(prompter.warnings.empty());
}

// Waits, at most 10 s, until `done` holds.
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return done();
}

// Cycles a minute apart: a search that waited another interval after its last cycle would not
// finish within the test's bound.
TEST(DiscoveryController, TheTurnAfterTheLastCycleFinishesTheSearch) {
    Settings settings;
    settings.retryCount = 0;
    settings.retryInterval = 60000;
    SearchManager manager(settings, loopbackOnly());
    SilentPrompter prompter;
    const std::uint16_t port = freePort();
    ASSERT_NE(port, 0);
    DiscoveryController controller(manager, prompter, settings);
    controller.setLocalPort(port);
    ASSERT_TRUE(controller.startSearch(SearchMode::SingleAddress, "127.0.0.1"));
    EXPECT_TRUE(eventually([&] { return manager.searchFinished(); }));
    EXPECT_EQ(manager.cyclesSent(), 1);
    EXPECT_TRUE(controller.stopUdpServers());
}

// One endpoint alone on its port, so the answer is surely the sending endpoint's own turn.
TEST(DiscoveryController, AnAnswerBeforeTheLastCycleLeavesTheSearchRunning) {
    Settings settings;
    SearchManager manager(settings, loopbackOnly());
    manager.beginSearch(SearchMode::SingleAddress, 1);
    ASSERT_TRUE(manager.refreshAdapters());
    const std::uint16_t port = freePort();
    ASSERT_NE(port, 0);
    UdpEndpoint sending(manager, "sending");
    ASSERT_TRUE(sending.bindAll(port));
    sending.setCycleInterval(60000);
    sending.setTargetIp("127.0.0.1");
    sending.setAccepting(true);
    sending.start();
    sending.setSendEnabled(true);
    ASSERT_TRUE(eventually([&] { return manager.cyclesSent() == 1; }));
    test::AnswerFields fields;
    fields.mac = "00:1A:2B:3C:4D:01";
    sendTo(port, test::handMadeAnswer(fields));
    EXPECT_TRUE(eventually([&] { return manager.deviceCount(SearchMode::SingleAddress) == 1; }));
    // The stop waits for the turn that took the answer to end.
    sending.requestStop();
    EXPECT_TRUE(sending.waitStopped(10s));
    EXPECT_EQ(manager.searchFinished(), 0);
    EXPECT_EQ(manager.cyclesSent(), 1);
}

// On a warning, stops the same controller from another thread and notes whether that came back
// within a bound, as a window answering the message would.
class StoppingPrompter final : public Prompter {
  public:
    DiscoveryController* controller = nullptr;
    std::vector<std::string> warnings;
    std::optional<bool> otherStopReturned;  // set at the first warning
    std::jthread other;

    void warning(std::string_view text, std::string_view) override {
        warnings.emplace_back(text);
        // Once the first warning has its outcome, later ones are merely recorded. A null
        // controller means that the test is winding down and nothing may be stopped any more.
        if (otherStopReturned || controller == nullptr) return;
        // Shared with the thread, so the promise still exists if the wait below gives up after 5 s
        // and the stop returns later.
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> result = done->get_future();
        other = std::jthread([this, done] { done->set_value(controller->stopUdpServers()); });
        // False means that the second stop was still stuck after 5 s, as it would be if the first
        // one held a lock across this warning.
        otherStopReturned = result.wait_for(5s) == std::future_status::ready;
    }
    void information(std::string_view, std::string_view) override {}
    bool question(std::string_view, std::string_view) override { return false; }
};

TEST(DiscoveryController, AnEndpointThatWillNotStopIsReportedWithNoLockHeld) {
    test::TempDir data;
    Settings settings;
    // With room for one device, the second answer is refused, and logging that refusal is what
    // opens the pipe.
    settings.maxDevices = 1;
    auto network = std::make_unique<test::FakeNetworkSystem>();
    network->adapterList =
        std::vector<AdapterInfo>{{"lo", 1, {}, {{test::ip("127.0.0.1"), test::ip("255.0.0.0")}}}};
    network->addresses = std::vector<AddressRow>{{test::ip("127.0.0.1"), 1, test::ip("255.0.0.0")}};
    SearchManager manager(settings, std::move(network));
    ASSERT_FALSE(manager.eventLog().loadLogFileFolder(data.path()));

    // Today's log file is a pipe nobody reads: the endpoint that logs the full device list hangs
    // in opening it, and will not stop in time.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The name has to match
    // the one the log picks for the local date, or the log would open an ordinary file and nothing
    // would hang.
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const auto pipe = manager.eventLog().folder() / name;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Declared outside the controller's scope, so the read end stays open while the controller is
    // destroyed and the endpoint finishes its write.
    UniqueFd reader;

    const std::uint16_t port = freePort();
    ASSERT_NE(port, 0);
    StoppingPrompter prompter;
    {
        DiscoveryController controller(manager, prompter, settings);
        prompter.controller = &controller;
        controller.setLocalPort(port);
        // Far below the prompter's bound of 5 s, so even a second stop that runs into this
        // time-out itself comes back in time.
        controller.setStopTimeout(300ms);
        ASSERT_TRUE(controller.startUdpServers());

        for (const char* mac : {"00:1A:2B:3C:4D:01", "00:1A:2B:3C:4D:02"}) {
            test::AnswerFields fields;
            fields.mac = mac;
            sendTo(port, test::handMadeAnswer(fields));
        }
        // The stop must not come before the refusal: until then the endpoint is not yet hanging
        // and could still end normally.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (manager.refusedAnswers() == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(manager.refusedAnswers(), 1u);

        // The warning is raised inside this call, so the prompter's fields are filled in by the
        // time it returns.
        EXPECT_FALSE(controller.stopUdpServers());
        ASSERT_EQ(prompter.warnings.size(), 1u);
        EXPECT_TRUE(prompter.warnings[0].starts_with("Close UDP ")) << prompter.warnings[0];
        ASSERT_TRUE(prompter.otherStopReturned.has_value());
        EXPECT_TRUE(*prompter.otherStopReturned) << "a stop from another thread waited for the message";

        // Lets the hung endpoint go; it is joined with the controller.
        reader.reset(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader);
        // Assigning an empty jthread joins the second stop, so it no longer uses the controller
        // when the scope ends. The pointer is cleared after that, to keep a warning during
        // destruction from starting yet another stop.
        prompter.other = {};
        prompter.controller = nullptr;
    }
}

}  // namespace
}  // namespace nimbrel

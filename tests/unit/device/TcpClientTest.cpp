#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <latch>
#include <thread>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/QueryInfoThreadDyna.h"
#include "engine/device/TcpClient.h"
#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/upgrade/DeviceUpgrade.h"
#include "platform/ThreadAnnotations.h"
#include "platform/UniqueFd.h"
#include "support/Bytes.h"
#include "support/EditIdentity.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"
#include "support/PrivateNetns.h"
#include "support/SimulatedClock.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Waits up to `limit` for `done`, polling; true when it came.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The deadline is looked at only after done() has said no, so a condition that already holds
    // succeeds whatever the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class TcpClientTest : public ::testing::Test {
  protected:
    explicit TcpClientTest(Settings s = {})
        : manager(std::move(s), std::make_unique<test::FakeNetworkSystem>()) {}

    ZrnDevice& makeDevice(std::uint16_t flags = 1, const std::string& ip = "127.0.0.1",
                          std::uint16_t port = 5801) {
        device = std::make_unique<ZrnDevice>(manager.settings(), &manager);
        test::editIdentity(*device, [&](DeviceIdentity& id) {
            id.capabilityFlags = flags;
            id.macText = "00:1A:2B:3C:4D:5E";
            id.ipAddress = ip;
        });
        device->tcpClient().setPort(port);
        manager.loginTable().assignDeviceCredentials(*device, false);
        return *device;
    }

    TcpClient& client() { return device->tcpClient(); }
    // The login's progress and the send gate are the loop's own.
    void onLoop(const std::function<void()>& task) { manager.connectionLoop().runAndWait(task); }

    // An answer frame written by hand: kind, group, command, sequence; no payload.
    static Bytes answer(std::uint8_t kind, std::uint16_t group, std::uint16_t command,
                        std::uint32_t sequence) {
        Bytes f(46, 0);
        test::putBe16(f, 0, 1);
        test::putBe16(f, 2, 1);
        test::putBe32(f, 4, 10);
        test::putBe32(f, 16, sequence);
        f[35] = kind;
        test::putBe16(f, 36, group);
        test::putBe16(f, 38, 6);
        test::putBe16(f, 40, command);
        test::putBe16(f, 42, 1);
        test::putBe16(f, 44, 0);
        return f;
    }

    // Declared before device, so that the device, which was given a pointer to the manager, is
    // destroyed first.
    SearchManager manager;
    std::unique_ptr<ZrnDevice> device;
};

TEST_F(TcpClientTest, EachCommandGetsItsOwnHelloAndSequence) {
    ZrnDevice& d = makeDevice();
    EXPECT_EQ(d.queryInterfaceInfo(), 1u);  // its hello took 0
    EXPECT_EQ(d.locate(true, false), 3u);
    // The hellos, 0 and 2, are ready to go out, while the commands, 1 and 3, wait behind them. All
    // four numbers count as pending from the moment they are queued.
    EXPECT_EQ(client().readyCount(), 2u);
    EXPECT_EQ(client().waitingCount(), 2u);
    EXPECT_EQ(client().pendingSequences(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    // Holds the number of the interface query and is not moved on by the later locate.
    EXPECT_EQ(d.pendingInfoRequest, 1u);
}

TEST_F(TcpClientTest, ValueListsTooLongForOneFrameAreRefusedBeforeQueueing) {
    ZrnDevice& d = makeDevice();
    std::vector<SetInfoPair> many;
    for (int i = 0; i < 60; ++i)
        many.push_back({"netDev1", "key" + std::to_string(i), "a-rather-long-value"});
    EXPECT_EQ(d.setValues(many), 0u);
    EXPECT_EQ(client().readyCount(), 0u);
    EXPECT_EQ(client().waitingCount(), 0u);
    many.resize(3);
    EXPECT_EQ(d.setValues(many), 1u);
}

TEST_F(TcpClientTest, UrgentLoginIsSentBeforeWaitingHellos) {
    ZrnDevice& d = makeDevice();
    d.queryInterfaceInfo();
    d.reboot(false);
    d.sendFrame(TcpCommand{buildLogin(d.frameAddress(), Md5Digest{}), 0, true}, false);
    // The login, 12, was queued last and still goes first, ahead of the hellos, 10, of the two
    // earlier commands. The commands themselves are absent because they are still waiting, not
    // ready.
    EXPECT_EQ(client().readyCommandsInSendOrder(), (std::vector<std::uint16_t>{12, 10, 10}));
}

TEST_F(TcpClientTest, ReceivedFramesAreCheckedBeforeDispatch) {
    // Each case alters a valid answer to a command that really is pending, so whether a result is
    // stored depends on the frame checks alone and not on an unknown number.
    struct Case {
        const char* what;
        std::uint16_t flags;
        std::function<void(Bytes&)> change;
        bool dispatched;
    };
    const Case cases[] = {
        {"well formed", 1, [](Bytes&) {}, true},
        {"payloadLength one too many", 1, [](Bytes& f) { test::putBe16(f, 44, 1); }, false},
        {"sectionLength wrong but second section", 1,
         [](Bytes& f) {
             // The same length of 60 that gets the next case refused is let through here, because
             // the word at 2 is 2 instead of 1.
             test::putBe16(f, 38, 60);
             test::putBe16(f, 2, 2);
         },
         true},
        {"sectionLength wrong", 1, [](Bytes& f) { test::putBe16(f, 38, 60); }, false},
        {"enciphered receive of 36 + 40 bytes", 0x11,
         [](Bytes& f) {
             // The size and the word at 4 are changed together, 76 - 36 = 40, so the frame is
             // complete by its own count and is not merely held back to wait for more bytes.
             f.resize(76);
             test::putBe32(f, 4, 40);
         },
         false},
    };
    for (const auto& c : cases) {
        ZrnDevice& d = makeDevice(c.flags);
        const std::uint32_t sequence = d.locate(true, false);
        Bytes frame = answer(3, 2, 41, sequence);
        c.change(frame);
        client().processReceived(frame);
        EXPECT_EQ(d.getCommandResult(sequence).has_value(), c.dispatched) << c.what;
    }
    // An interface answer is taken even when its section length disagrees.
    ZrnDevice& d = makeDevice();
    const std::uint32_t sequence = d.queryInterfaceInfo();
    Bytes frame = answer(3, 2, 25, sequence);
    test::putBe16(frame, 38, 99);
    client().processReceived(frame);
    EXPECT_TRUE(d.getCommandResult(sequence).has_value());
}

TEST_F(TcpClientTest, SplitAndJoinedFramesAreReassembled) {
    ZrnDevice& d = makeDevice();
    const std::uint32_t first = d.locate(true, false);
    const std::uint32_t second = d.locate(false, false);
    Bytes joined = answer(3, 2, 41, first);
    const Bytes other = answer(3, 2, 41, second);
    joined.insert(joined.end(), other.begin(), other.end());
    // The cut at 30 falls inside the first frame's 36-byte header, so the client must keep a part
    // from which even the header cannot be read in full. The second call brings that frame's last
    // 16 bytes and all 46 of the next, and both must be handled from it.
    client().processReceived(std::span(joined).first(30));
    EXPECT_FALSE(d.getCommandResult(first));
    client().processReceived(std::span(joined).subspan(30));
    EXPECT_EQ(d.getCommandResult(first), (CommandResult{0, 41, {}}));
    EXPECT_EQ(d.getCommandResult(second), (CommandResult{0, 41, {}}));
}

TEST_F(TcpClientTest, DispatchByKind) {
    struct Case {
        const char* what;
        std::uint8_t kind;
        bool pending;
        CommandResult result;
        bool sendReadyAfter;
        bool kept = true;  // a result is stored
    };
    const Case cases[] = {
        {"answer to a pending command", 3, true, {0, 41, {}}, true},
        {"answer to a number never sent", 3, false, {}, false, false},
        {"kind 8 answers like 3", 8, true, {0, 41, {}}, true},
        {"kind 4 leaves the sender waiting", 4, true, {255, 41, {}}, false},
        {"any other kind", 7, true, {255, 41, {}}, true},
    };
    for (const auto& c : cases) {
        ZrnDevice& d = makeDevice();
        const std::uint32_t sequence = d.locate(true, false);
        const std::uint32_t answered = c.pending ? sequence : sequence + 100;
        onLoop([&] { client().setSendReady(false); });
        client().processReceived(answer(c.kind, 2, 41, answered));
        EXPECT_EQ(d.getCommandResult(answered), c.kept ? std::optional(c.result) : std::nullopt) << c.what;
        bool sendReady = false;
        onLoop([&] { sendReady = client().sendReady(); });
        EXPECT_EQ(sendReady, c.sendReadyAfter) << c.what;
        const auto pending = client().pendingSequences();
        EXPECT_EQ(std::count(pending.begin(), pending.end(), sequence), c.pending ? 0 : 1) << c.what;
    }
}

TEST_F(TcpClientTest, StrayAnswerDuringLoginCountsAsRefusedLogin) {
    ZrnDevice& d = makeDevice();
    d.locate(true, false);
    onLoop([&] { client().setLoginStage(login_stage::kHelloSent); });
    const std::size_t readyBefore = client().readyCount();
    client().processReceived(answer(3, 2, 41, 77));
    EXPECT_FALSE(d.getCommandResult(77));  // never sent: nothing to keep a result for
    std::uint64_t strays = 0;
    onLoop([&] { strays = client().strayAnswers(); });
    EXPECT_EQ(strays, 1u);
    EXPECT_TRUE(d.includeUserInDigest);                 // the next try puts the user name in the digest
    EXPECT_EQ(client().readyCount(), readyBefore + 1);  // with a hello of its own
}

TEST_F(TcpClientTest, LoginLadderTriesBothDefaultsWithAndWithoutUserThenGivesUp) {
    // None of the default logins matches this pair, so every step of the ladder is refused.
    test::FakeDevice fake({.logins = {{"root", "nothing-matches"}}});
    ZrnDevice& d = makeDevice(1, "127.0.0.1", fake.port());
    const std::uint32_t sequence = d.queryInterfaceInfo();
    d.startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return d.loginState == LoginState::Failed; }));
    // Each default password is tried alone first and then with the user name in the digest, shown
    // as a user and a plus sign, which gives 2 x 2 = 4 logins.
    EXPECT_EQ(fake.loginsTried(), (std::vector<std::string>{"zelt", "admin+zelt", "lusk", "admin+lusk"}));
    // Giving up must also end the query that was waiting for the login, or its caller would go on
    // waiting for a result.
    EXPECT_EQ(d.getCommandResult(sequence), (CommandResult{255, 0, {}}));
    EXPECT_TRUE(d.locked);
    // The first default login is loaded again for the next try.
    EXPECT_EQ(d.credentialSource, CredentialSource::FirstDefault);
    EXPECT_EQ(d.login().password, "zelt");
}

TEST_F(TcpClientTest, SecondDefaultLoginUnlocksAndIsLearned) {
    test::FakeDevice fake({.logins = {{"admin", "lusk"}}});
    ZrnDevice& d = makeDevice(1, "127.0.0.1", fake.port());
    const std::uint32_t sequence = d.queryInterfaceInfo();
    d.startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return d.getCommandResult(sequence).has_value(); }));
    EXPECT_EQ(d.getCommandResult(sequence)->status, 0);
    // The ladder stops at its third step, the first one this fake accepts, and never gets to
    // admin+lusk.
    EXPECT_EQ(fake.loginsTried(), (std::vector<std::string>{"zelt", "admin+zelt", "lusk"}));
    EXPECT_EQ(d.loginState, LoginState::LoggedIn);
    EXPECT_FALSE(d.locked);
    // A login that worked is filed in the manager's table under the device's MAC text.
    EXPECT_EQ(manager.loginTable().learned(d.macText())->password, "lusk");
    EXPECT_EQ(d.interfaceInfoSnapshot().interfaceNames, std::vector<std::string>{"LAN"});
    EXPECT_EQ(d.infoText("Uptime"), "5 min");
}

TEST_F(TcpClientTest, UserNameLoginSendsTheUserInTheHello) {
    test::FakeDevice fake({.userNameLogin = true, .logins = {{"admin", "zelt"}}});
    // Compared with the usual flags of 1 this adds bit 0x4, to match a fake that is set to log in
    // by user name.
    ZrnDevice& d = makeDevice(0x5, "127.0.0.1", fake.port());
    const std::uint32_t sequence = d.reboot(false);
    d.startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return d.getCommandResult(sequence).has_value(); }));
    EXPECT_EQ(d.getCommandResult(sequence), (CommandResult{0, 101, {}}));
    // One try is enough: with the user already in the hello, there is no second round that puts it
    // into the digest.
    EXPECT_EQ(fake.loginsTried(), std::vector<std::string>{"zelt"});
}

TEST_F(TcpClientTest, ConnectionEndsWhenIdleUnlessKeptOpen) {
    test::FakeDevice fake({});
    for (const bool keepOpen : {false, true}) {
        ZrnDevice& d = makeDevice(1, "127.0.0.1", fake.port());
        const std::uint32_t sequence = d.locate(true, keepOpen);
        d.startDeviceThread(keepOpen);
        ASSERT_TRUE(eventually([&] { return d.getCommandResult(sequence).has_value(); }));
        // Gives an idle connection time to end by itself; without the pause, the pass that is not
        // kept open could still read Connected.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(d.connState == ConnState::Connected, keepOpen) << keepOpen;
        // In the kept-open pass the connection ends through this stop; in the other it should have
        // ended already, and the stop must still leave the state at None.
        d.stopDeviceThread();
        EXPECT_TRUE(eventually([&] { return d.connState == ConnState::None; })) << keepOpen;
    }
}

TEST_F(TcpClientTest, NextAttemptFollowsAChangedAddress) {
    test::FakeDevice first({.address = "127.0.0.1"});
    test::FakeDevice second({.address = "127.0.0.2", .port = first.port()});
    ZrnDevice& d = makeDevice(1, "127.0.0.1", first.port());
    std::uint32_t sequence = d.locate(true, false);
    d.startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return d.getCommandResult(sequence).has_value(); }));

    d.setIpAddress("127.0.0.2");
    sequence = d.locate(false, false);
    d.startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return d.getCommandResult(sequence).has_value(); }));
    std::string address;
    onLoop([&] { address = client().address(); });
    EXPECT_EQ(address, "127.0.0.2");
    EXPECT_EQ(second.connections(), 1);
    EXPECT_EQ(first.connections(), 1);
}

TEST_F(TcpClientTest, ACommandQueuedAsTheConnectionIsReplacedGoesOutOnTheNext) {
    test::FakeDevice fake({});
    ZrnDevice& d = makeDevice(1, "127.0.0.1", fake.port());
    const std::uint32_t on = d.locate(true, true);
    d.startDeviceThread(true);
    ASSERT_TRUE(eventually([&] { return d.getCommandResult(on).has_value(); }));
    // The kept-open connection is still there when "off" is queued and the next attempt starts.
    const std::uint32_t off = d.locate(false, false);
    d.startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return d.getCommandResult(off).has_value(); }));
    EXPECT_EQ(d.getCommandResult(off), (CommandResult{0, 41, {}}));
    // Two connections mean that the second start replaced the kept-open one instead of reusing it,
    // so the queued command had to survive the change.
    EXPECT_EQ(fake.connections(), 2);
}

TEST_F(TcpClientTest, CommandsOfAFailedConnectAreNotCarriedToALaterOne) {
    // A port nobody listens on: the connect is refused at once.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes bind pick a free one. The socket never listens and is closed again,
    // which leaves a known port number that refuses connects.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t size = sizeof at;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &size);
    ::close(probe);
    ZrnDevice& d = makeDevice(1, "127.0.0.1", ntohs(at.sin_port));
    d.reboot(false);
    d.startDeviceThread(false);
    // The queues are read only once the attempt is over, since before that the reboot may rightly
    // still be in them.
    ASSERT_TRUE(d.waitAttempt(10s));
    EXPECT_TRUE(d.connectFailed());
    // Neither the reboot nor its hello may be left behind: a connect that succeeds much later
    // would otherwise restart the device out of the blue.
    EXPECT_EQ(client().readyCount(), 0u);
    EXPECT_EQ(client().waitingCount(), 0u);
    EXPECT_TRUE(client().pendingSequences().empty());
}

class ShortProtocolTimeout : public TcpClientTest {
  protected:
    static Settings settings() {
        Settings s;
        s.protocolTimeout = 50;
        return s;
    }
    ShortProtocolTimeout() : TcpClientTest(settings()) {}
};

TEST_F(ShortProtocolTimeout, UnansweredHelloEndsInAnswerTimeout) {
    // The fake takes the connection but stays silent after the hello, so it is the answer that
    // times out and not the connect.
    test::FakeDevice fake({.answerHello = false});
    ZrnDevice& d = makeDevice(1, "127.0.0.1", fake.port());
    d.locate(true, false);
    d.startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return d.loginState == LoginState::AnswerTimeout; }));
    EXPECT_TRUE(eventually([&] { return d.connState == ConnState::None; }));
}

// The answer time-out on the loop's clock: ten protocol time-outs after the hello went out, not
// a moment before, in simulated time (half a minute here).
TEST(TcpClientSimulatedTime, AnUnansweredHelloTimesOutTenProtocolTimeOutsAfterItWentOut) {
    test::SimulatedClock clock;
    Settings settings;
    settings.protocolTimeout = 3000;
    SearchManager manager(settings, std::make_unique<test::FakeNetworkSystem>(), clock);
    test::FakeDevice fake({.answerHello = false});
    auto device = std::make_unique<ZrnDevice>(manager.settings(), &manager);
    test::editIdentity(*device, [](DeviceIdentity& id) {
        id.macText = "00:1A:2B:3C:4D:5E";
        id.ipAddress = "127.0.0.1";
    });
    device->tcpClient().setPort(fake.port());
    manager.loginTable().assignDeviceCredentials(*device, false);
    device->locate(true, false);
    device->startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return device->connState == ConnState::Connected; }));
    clock.advance(1s);  // the pause after connecting
    const auto helloSeen = [&] {
        const auto seen = fake.commandsSeen();
        return std::find(seen.begin(), seen.end(), command::kHello) != seen.end();
    };
    ASSERT_TRUE(eventually(helloSeen));
    clock.settle();  // the loop's turn that sent it has ended
    clock.advance(29s);
    EXPECT_EQ(device->loginState, LoginState::NotYet);
    clock.advance(1s);
    EXPECT_EQ(device->loginState, LoginState::AnswerTimeout);
    EXPECT_TRUE(eventually([&] { return device->connState == ConnState::None; }));
    device.reset();
}

TEST_F(TcpClientTest, AShortOrFailedSendEndsTheCommandAtOnceWithItsReason) {
    struct Case {
        const char* what;
        TcpClient::SendFunction send;
        std::string reason;
    };
    const Case cases[] = {
        {"half a frame",
         [](int fd, const void* data, std::size_t size) { return ::send(fd, data, size / 2, MSG_NOSIGNAL); },
         "only 23 of 46 bytes could be sent"},
        {"refused",
         [](int, const void*, std::size_t) -> ssize_t {
             errno = EPIPE;
             return -1;
         },
         std::strerror(EPIPE)},
    };
    for (const Case& c : cases) {
        test::FakeDevice fake({});
        ZrnDevice& d = makeDevice(1, "127.0.0.1", fake.port());
        client().setSendFunction(c.send);
        const std::uint32_t hello = d.sendHello();
        const std::uint32_t reboot = d.reboot(false);
        d.startDeviceThread(false);
        // No waiting out a time-out: the hello fails as it goes out, and the connection with it.
        ASSERT_TRUE(eventually([&] { return d.getCommandResult(hello).has_value(); })) << c.what;
        EXPECT_EQ(d.getCommandResult(hello), (CommandResult{255, command::kHello, c.reason})) << c.what;
        EXPECT_TRUE(eventually([&] { return client().connectionsEnded() == 1; })) << c.what;
        EXPECT_EQ(d.loginState, LoginState::Failed) << c.what;
        EXPECT_FALSE(d.getCommandResult(reboot)) << c.what;
        d.stopDeviceThread();
    }
}

TEST_F(TcpClientTest, StrayAnswersAreCountedNotKept) {
    ZrnDevice& d = makeDevice();
    const std::uint32_t sent = d.sendHello();
    for (std::uint32_t sequence = 1000; sequence < 1100; ++sequence) {
        client().processReceived(answer(3, 2, 41, sequence));
    }
    std::uint64_t strays = 0;
    onLoop([&] { strays = client().strayAnswers(); });
    EXPECT_EQ(strays, 100u);
    for (std::uint32_t sequence = 1000; sequence < 1100; ++sequence)
        EXPECT_FALSE(d.getCommandResult(sequence));
    // A notice on a number this client did send still gets its result.
    client().processReceived(answer(7, 2, 41, sent));
    EXPECT_EQ(d.getCommandResult(sent), (CommandResult{255, 41, {}}));
}

TEST_F(TcpClientTest, FramesFedFromTwoThreadsAtOnceAreEachHandledOnce) {
    // The loop and a caller of processReceived may feed the buffer at the same moment.
    makeDevice();
    constexpr std::uint32_t kPerThread = 20000;
    std::latch start(2);
    auto feed = [&](std::uint32_t first) {
        start.arrive_and_wait();
        for (std::uint32_t sequence = first; sequence < first + kPerThread; ++sequence) {
            client().processReceived(answer(3, 2, 41, sequence));
        }
    };
    {
        std::jthread a(feed, 100000);
        std::jthread b(feed, 200000);
    }
    std::uint64_t strays = 0;
    onLoop([&] { strays = client().strayAnswers(); });
    EXPECT_EQ(strays, 2 * kPerThread);
}

TEST_F(TcpClientTest, AStopEndsAConnectThatWouldHangAtOnce) {
    // A listener whose backlog is full drops further handshakes, so a connect to it hangs.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
    std::vector<int> fillers;
    // The fillers use up the places in the queue. They are non-blocking because some of these
    // connects would themselves hang once it is full.
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fillers.push_back(fd);
    }
    Settings patient;
    patient.connectTimeout = 600;
    // Comes before makeDevice, which builds the device from the manager's settings.
    manager.setSearchOptions(patient);
    ZrnDevice& d = makeDevice(1, "127.0.0.1", ntohs(at.sin_port));
    d.reboot(false);
    d.startDeviceThread(false);
    ASSERT_TRUE(eventually([&] { return d.connState == ConnState::Connecting; }));
    std::this_thread::sleep_for(200ms);  // well inside the connect's wait
    // Destroying the device has to stop its thread in the middle of the connect. It is done on
    // another thread so that wait_for can put a bound on how long that takes.
    auto gone = std::async(std::launch::async, [&] { device.reset(); });
    // Far below the 600 s the connect would otherwise wait.
    EXPECT_EQ(gone.wait_for(60s), std::future_status::ready);
    gone.wait();
    // Closed only after the device is gone: freeing the queue earlier could let the connect
    // through and hide a stop that does not work.
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

// Accepts on loopback and counts the connections open at once, as the device side sees them.
class CountingListener {
  public:
    // The thread starts last, when the socket is listening and the port is known, because run()
    // polls the listener at once.
    CountingListener() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_.get(), 64);
        socklen_t size = sizeof at;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }
    int peakOpen() const { return peakOpen_; }

  private:
    // Runs on thread_ alone, so the list of open connections needs no lock; what the test reads
    // leaves through the atomics. Each round polls, drops the connections that ended, and then
    // accepts at most one new one.
    void run(const std::stop_token& stop) {
        std::vector<UniqueFd> open;
        while (!stop.stop_requested()) {
            // Entry 0 is the listener and entry i stands for open[i - 1]. The list is rebuilt each
            // round because open changes below.
            std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
            for (const UniqueFd& fd : open) fds.push_back({fd.get(), POLLIN, 0});
            // The 50 ms bound lets the loop notice a stop request when nothing happens. A time-out
            // gives 0 and an error a negative value, and both go round again.
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            // Ends first: a connect that follows a close on loopback finds the close already here.
            for (std::size_t i = fds.size() - 1; i > 0; --i) {
                char byte;
                // A recv of 0 is the peer's close. A byte of real data, such as part of a hello,
                // is read and dropped, and the connection still counts as open.
                if ((fds[i].revents & (POLLIN | POLLHUP)) && ::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) == 0) {
                    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i - 1));
                }
            }
            if (fds[0].revents & POLLIN) {
                UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!peer) continue;
                open.push_back(std::move(peer));
                ++accepted_;
                peakOpen_ = std::max<int>(peakOpen_, static_cast<int>(open.size()));
            }
        }
    }

    UniqueFd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> peakOpen_{0};
    // Declared last and so destroyed first: its destructor asks for the stop and joins while the
    // listener and the counters still exist.
    std::jthread thread_;
};

TEST_F(TcpClientTest, ConnectionsBeyondTheSocketBudgetWaitForOneToClose) {
    // Hides the fixture's device member: in this test the name means the listening side.
    CountingListener device;
    // Set on the loop and waited for, so the budget holds before the first device starts.
    manager.connectionLoop().runAndWait([&] { manager.connectionLoop().setSocketBudget(2); });
    const auto make = [&] {
        auto d = std::make_unique<ZrnDevice>(manager.settings(), &manager);
        test::editIdentity(*d, [](DeviceIdentity& id) { id.ipAddress = "127.0.0.1"; });
        d->tcpClient().setPort(device.port());
        return d;
    };
    std::vector<std::unique_ptr<ZrnDevice>> fleet;
    for (int i = 0; i < 5; ++i) fleet.push_back(make());
    for (const auto& d : fleet) d->startDeviceThread(false);
    // Each connection is held for the pause after connecting, so they come in three waves.
    ASSERT_TRUE(eventually([&] { return device.accepted() == 5; }, 15s)) << device.accepted();
    for (const auto& d : fleet) EXPECT_TRUE(d->waitAttempt(10s, {}) && !d->connectFailed());
    // More than 2 would break the budget, and fewer would mean that the connects merely ran one
    // after another.
    EXPECT_EQ(device.peakOpen(), 2);

    // A connect given up while it waits hands its socket on when one comes free.
    manager.connectionLoop().runAndWait([&] { manager.connectionLoop().setSocketBudget(1); });
    fleet[0]->startDeviceThread(false);
    // Once this connection is accepted it holds the only socket, so whatever starts next has to
    // wait.
    ASSERT_TRUE(eventually([&] { return device.accepted() == 6; }));
    fleet[1]->startDeviceThread(false);
    // Gives up while waiting for the socket. If it kept its claim, the socket freed by fleet[0]
    // would go to nobody and fleet[2] would never connect.
    fleet[1]->stopDeviceThread();
    fleet[2]->startDeviceThread(false);
    EXPECT_TRUE(fleet[2]->waitAttempt(10s, {}) && !fleet[2]->connectFailed());
    // The first five, then fleet[0] and fleet[2], make 7; fleet[1] never reached the listener.
    EXPECT_EQ(device.accepted(), 7);
}

// Commands sent with a completion, on a loop in simulated time: the pause after connecting and
// the requester's limit pass only as the test advances the clock.
class TcpClientCompletionTest : public ::testing::Test {
  protected:
    TcpClientCompletionTest() : manager(Settings{}, std::make_unique<test::FakeNetworkSystem>(), clock) {}
    ~TcpClientCompletionTest() override { device.reset(); }

    ZrnDevice& makeDevice(std::uint16_t port) {
        device = std::make_shared<ZrnDevice>(manager.settings(), &manager);
        test::editIdentity(*device, [](DeviceIdentity& id) {
            id.macText = "00:1A:2B:3C:4D:5E";
            id.ipAddress = "127.0.0.1";
        });
        device->tcpClient().setPort(port);
        manager.loginTable().assignDeviceCredentials(*device, false);
        return *device;
    }

    // What a command's completion was told, as it ran.
    struct Heard {
        CommandOutcome outcome;
        CommandResult result;
        bool onLoop;
    };
    std::vector<Heard> heard() const {
        MutexLock lock(heardMutex);
        return heard_;
    }
    CommandWatch recorder(std::chrono::milliseconds limit) {
        return {[this](const CommandCompletion& c) {
                    MutexLock lock(heardMutex);
                    heard_.push_back({c.outcome, c.result, manager.connectionLoop().isInLoopThread()});
                },
                limit};
    }
    void onLoop(const std::function<void()>& task) { manager.connectionLoop().runAndWait(task); }

    test::SimulatedClock clock;
    SearchManager manager;
    DevicePtr device;
    mutable Mutex heardMutex;
    std::vector<Heard> heard_ NIMBREL_GUARDED_BY(heardMutex);
};

std::uint16_t portNobodyListensOn() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t size = sizeof at;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &size);
    ::close(probe);
    return ntohs(at.sin_port);
}

TEST_F(TcpClientCompletionTest, EachCommandHearsItsOneOutcomeOnTheLoop) {
    enum class Then { Wait, AdvancePastLimit, CancelCommand, CancelAttempt };
    struct Case {
        const char* what;
        test::FakeDevice::Options device;
        bool refusedPort;
        Then then;
        CommandOutcome outcome;
        CommandResult result;
    };
    const Case cases[] = {
        {"answered", {}, false, Then::Wait, CommandOutcome::Answered, {0, command::kRebootAnswer, {}}},
        {"every login refused",
         {.logins = {}},
         false,
         Then::Wait,
         CommandOutcome::LoginRefused,
         {255, 0, {}}},
        {"gone when the command comes",
         {.vanishAt = command::kReboot},
         false,
         Then::Wait,
         CommandOutcome::ConnectionLost,
         {}},
        {"connect refused", {}, true, Then::Wait, CommandOutcome::ConnectionLost, {}},
        {"never answered",
         {.answerReboot = false},
         false,
         Then::AdvancePastLimit,
         CommandOutcome::TimedOut,
         {}},
        {"cancelled by its requester",
         {.answerReboot = false},
         false,
         Then::CancelCommand,
         CommandOutcome::Cancelled,
         {}},
        {"its attempt cancelled",
         {.answerReboot = false},
         false,
         Then::CancelAttempt,
         CommandOutcome::Cancelled,
         {}},
    };
    constexpr auto kLimit = 5s;
    for (const Case& c : cases) {
        {
            MutexLock lock(heardMutex);
            heard_.clear();
        }
        test::FakeDevice fake(c.device);
        ZrnDevice& d = makeDevice(c.refusedPort ? portNobodyListensOn() : fake.port());
        std::uint32_t sequence = 0;
        onLoop([&] {
            sequence = d.reboot(false, recorder(kLimit));
            d.startDeviceThread(false);
        });
        ASSERT_NE(sequence, 0u) << c.what;
        ASSERT_TRUE(eventually([&] { return d.connState == ConnState::Connected || !heard().empty(); }))
            << c.what;
        clock.advance(1s);  // the pause after connecting
        if (c.then != Then::Wait) {
            const auto rebootSeen = [&] {
                const auto seen = fake.commandsSeen();
                return std::find(seen.begin(), seen.end(), command::kReboot) != seen.end();
            };
            ASSERT_TRUE(eventually(rebootSeen)) << c.what;
            clock.settle();
            EXPECT_TRUE(heard().empty()) << c.what;
        }
        switch (c.then) {
            case Then::Wait:
                break;
            case Then::AdvancePastLimit:
                clock.advance(kLimit - 1s - 1ms);  // the limit counts from the queueing
                EXPECT_TRUE(heard().empty()) << c.what << ": before the limit";
                clock.advance(1ms);
                break;
            case Then::CancelCommand:
                onLoop([&] { d.tcpClient().cancelCommand(sequence); });
                break;
            case Then::CancelAttempt:
                d.stopDeviceThread();
                break;
        }
        ASSERT_TRUE(eventually([&] { return !heard().empty(); })) << c.what;
        // Whatever comes later (the limit, the end of the connection) tells it nothing more.
        clock.advance(60s);
        d.stopDeviceThread();
        onLoop([] {});
        const std::vector<Heard> told = heard();
        ASSERT_EQ(told.size(), 1u) << c.what;
        EXPECT_EQ(told[0].outcome, c.outcome) << c.what;
        EXPECT_TRUE(told[0].onLoop) << c.what;
        if (c.outcome == CommandOutcome::Answered || c.outcome == CommandOutcome::LoginRefused) {
            EXPECT_EQ(told[0].result, c.result) << c.what;
            // The result table still has it for the callers that look it up.
            EXPECT_EQ(d.getCommandResult(sequence), c.result) << c.what;
        }
        device.reset();
    }
}

// A command queued as a kept-open connection is replaced is carried to the next one, and so is its
// completion: it hears the answer, not the end of the connection it was queued beside.
TEST_F(TcpClientCompletionTest, ACompletionCarriedToTheNextConnectionHearsItsAnswer) {
    test::FakeDevice fake({});
    ZrnDevice& d = makeDevice(fake.port());
    const std::uint32_t on = d.locate(true, true);
    d.startDeviceThread(true);
    ASSERT_TRUE(eventually([&] { return d.connState == ConnState::Connected; }));
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return d.getCommandResult(on).has_value(); }));
    onLoop([&] {
        d.locate(false, false, recorder(0ms));
        d.startDeviceThread(false);
    });
    ASSERT_TRUE(eventually([&] { return fake.connections() == 2 && d.connState == ConnState::Connected; }));
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return !heard().empty(); }));
    EXPECT_EQ(heard()[0].outcome, CommandOutcome::Answered);
    EXPECT_EQ(heard()[0].result, (CommandResult{0, command::kLocateAnswer, {}}));
}

// The information query hears its command's outcome on the loop: a result of any kind ends it at
// once; no result is a time-out, at the connection time-out in simulated time when nothing else
// ends the wait first; a termination is never one.
TEST_F(TcpClientCompletionTest, TheInfoQueryEndsOnItsCommandsOutcome) {
    enum class Then { Wait, AdvanceToLimit, Terminate };
    struct Case {
        const char* what;
        test::FakeDevice::Options device;
        bool refusedPort;
        Then then;
        bool timedOut;
    };
    const Case cases[] = {
        {"answered", {}, false, Then::Wait, false},
        {"every login refused", {.logins = {}}, false, Then::Wait, false},
        {"connect refused", {}, true, Then::Wait, true},
        {"hello never answered", {.answerHello = false}, false, Then::AdvanceToLimit, true},
        {"terminated while it waits", {.answerHello = false}, false, Then::Terminate, false},
    };
    Settings patient;
    patient.protocolTimeout = 3000;  // the connection's own answer time-out comes after the query's
    manager.setSearchOptions(patient);
    for (const Case& c : cases) {
        test::FakeDevice fake(c.device);
        makeDevice(c.refusedPort ? portNobodyListensOn() : fake.port());
        const DevicePtr d = device;
        Mutex told;
        std::vector<std::pair<bool, bool>> ends;  // timedOut, on the loop
        QueryInfoThreadDyna query(d, [&](bool timedOut) {
            MutexLock lock(told);
            ends.emplace_back(timedOut, manager.connectionLoop().isInLoopThread());
        });
        query.start();
        ASSERT_TRUE(eventually([&] { return d->connState == ConnState::Connected || query.finished(); }))
            << c.what;
        clock.advance(1s);  // the pause after connecting
        if (c.then != Then::Wait) {
            const auto helloSeen = [&] { return !fake.commandsSeen().empty(); };
            ASSERT_TRUE(eventually(helloSeen)) << c.what;
            clock.settle();
            EXPECT_FALSE(query.finished()) << c.what;
        }
        if (c.then == Then::AdvanceToLimit) {
            clock.advance(std::chrono::seconds(manager.connectTimeout()) - 1s - 1ms);
            EXPECT_FALSE(query.finished()) << c.what << ": before the connection time-out";
            clock.advance(1ms);
        }
        if (c.then == Then::Terminate) query.requestTermination();
        ASSERT_TRUE(eventually([&] { return query.finished(); })) << c.what;
        query.join();
        clock.advance(60s);
        onLoop([] {});
        MutexLock lock(told);
        ASSERT_EQ(ends.size(), 1u) << c.what;
        EXPECT_EQ(ends[0].first, c.timedOut) << c.what;
        EXPECT_TRUE(ends[0].second) << c.what;
        // The query lets go of the device's attempt.
        EXPECT_FALSE(d->hasDeviceThread()) << c.what;
    }
}

TEST(TcpConnect, AddressWithoutHostTimesOut) {
    const auto run = test::runInPrivateNetns([] {
        test::Checks check;
        SearchManager manager(Settings{}, std::make_unique<test::FakeNetworkSystem>());
        ZrnDevice device(manager.settings(), &manager);
        device.setIpAddress("198.18.0.99");  // on the namespace's subnet, nobody there
        const auto upgrade = std::make_shared<DeviceUpgrade>();
        device.linkUpgrade(upgrade);
        upgrade->restart(1);  // an upgrade's start is waiting for this connection
        const auto start = std::chrono::steady_clock::now();
        // Called directly and not through the device thread, so it blocks here for its time-out of
        // 1 s.
        check.expect(!device.connectTcp(1, false), "connected to nobody");
        const auto took = std::chrono::steady_clock::now() - start;
        // An end well before 1 s would point to an immediate network error instead of an address
        // that stays silent. The bound sits at 900 ms to leave some slack.
        check.expect(took >= 900ms, "gave up before the time-out");
        check.expect(device.connState == ConnState::ConnectFailed, "connState");
        check.expect(device.connResult == 2, "connResult");
        // The linked upgrade must hear of the failed connect, or it would go on waiting for a
        // connection that is not coming.
        check.expect(upgrade->state() == UpgradeState::ConnectionLost, "upgrade state");
        return check.failures();
    });
    if (!run.available) GTEST_SKIP() << run.report;
    EXPECT_TRUE(run.passed) << run.report;
}

}  // namespace
}  // namespace nimbrel

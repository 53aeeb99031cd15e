// The upgrade engine: start slots, supervision, the transfer's outcome, commit verdicts, Cancel
// and the Reboot rule.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "engine/device/CommandHandlers.h"
#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/upgrade/DeviceUpgrade.h"
#include "engine/upgrade/FWSend.h"
#include "engine/upgrade/FirmwareFile.h"
#include "engine/upgrade/UpgradeSession.h"
#include "platform/UniqueFd.h"
#include "support/Bytes.h"
#include "support/EditIdentity.h"
#include "support/FakeNetworkSystem.h"
#include "support/FirmwarePeer.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

// The fixed seed gives the same bytes in each run, so a failed comparison can be repeated. The
// cast keeps the low 8 bits of each draw.
std::vector<std::uint8_t> randomBytes(std::size_t size) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Discovery gets a fake network, while commands and transfers use real sockets on the loopback
// address. The helpers build devices, firmware files and single transfers that the tests then push
// through chosen states.
class UpgradeSessionTest : public ::testing::Test {
  protected:
    UpgradeSessionTest() : manager(Settings{}, std::make_unique<test::FakeNetworkSystem>()) {}

    // Each call writes to the same path, so a second file in one test replaces the first. The
    // result refers to the file by its path and does not carry the bytes.
    FirmwareFile writeFile(const std::vector<std::uint8_t>& bytes) {
        const auto path = dir.path() / "fw.rom";
        // The stream is a temporary and closes at the end of this statement, so the bytes are in
        // the file before the check below looks at its size.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::string problem;
        auto file = FirmwareFile::check(path, problem);
        EXPECT_TRUE(file) << problem;
        return *file;
    }

    /// A device linked to an upgrade of its own, as a session links it, for the answer handlers.
    std::pair<DevicePtr, std::shared_ptr<DeviceUpgrade>> linkedDevice() {
        auto device = makeDevice(1, 1);
        auto upgrade = std::make_shared<DeviceUpgrade>();
        device->linkUpgrade(upgrade);
        return {device, upgrade};
    }

    // In the expected lists, 0 is not started, 2 started, 5 file sent, 6 committing, 7 done, 165
    // transfer incomplete and 167 cancelled.
    static std::vector<int> numbers(const UpgradeSession& session) {
        std::vector<int> out;
        for (std::size_t i = 0; i < session.devices().size(); ++i)
            out.push_back(stateNumber(session.upgradeOf(i).state()));
        return out;
    }

    // All devices share the loopback address and differ in the last part of the MAC. The port is
    // that of the command connection, not of the file transfer.
    DevicePtr makeDevice(int n, std::uint16_t port) {
        auto device = std::make_shared<ZrnDevice>(manager.settings(), &manager);
        test::editIdentity(*device, [&](DeviceIdentity& id) {
            id.ipAddress = "127.0.0.1";
            // Pads to two digits for n below 100: 3 gives 03, 11 stays 11.
            id.macText = "00:1A:2B:00:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n);
        });
        device->tcpClient().setPort(port);
        return device;
    }

    /// A transfer the way a session starts one, on the device's connection loop; its result.
    static int transfer(ZrnDevice& device, DeviceUpgrade& upgrade, const FirmwareFile& file,
                        std::uint16_t port) {
        // Size and state are set before the start, because the transfer runs on the connection
        // loop and may report progress right away.
        upgrade.restart(file.size);
        upgrade.setState(UpgradeState::TransferStarted);
        std::promise<int> result;
        FWSend::start(device.connectionLoop(), device, upgrade, {file.path.string(), "127.0.0.1", port, 50ms},
                      [&result](int code) { result.set_value(code); });
        // Blocks until the callback has delivered the result. The promise and the upgrade are used
        // by reference from the loop, so returning earlier would leave it with dead objects.
        return result.get_future().get();
    }

    test::TempDir dir;
    SearchManager manager;
};

TEST(UpgradeRulesTest, PauseGrowsWithTheDiscoveredDevices) {
    struct Case {
        std::size_t devices;
        int ms;
    };
    // The values fit 50 ms for each full six devices, held between 50 and 200: 11 devices give 1 *
    // 50, 12 give 2 * 50, 18 give 3 * 50, and from 24 on the pause stays at 200. With no devices
    // the lower bound applies.
    for (const Case c : {Case{0, 50}, Case{11, 50}, Case{12, 100}, Case{17, 100}, Case{18, 150},
                         Case{24, 200}, Case{30, 200}, Case{5000, 200}}) {
        EXPECT_EQ(UpgradeSession::chunkPause(c.devices), std::chrono::milliseconds(c.ms)) << c.devices;
    }
}

TEST(UpgradeRulesTest, RebootIsAllowedOnlyWhenNothingBeforeTheEndIsStillGoingAndARowIsChecked) {
    struct Case {
        std::vector<UpgradeState> states;
        std::vector<bool> checked;
        bool allowed;
    };
    // A failed device has ended as much as a finished one, so StartRefused beside Done does not
    // block the reboot. One device that is still at work blocks it even when its own row is not
    // checked.
    const Case cases[] = {
        {{UpgradeState::Done, UpgradeState::Done}, {true, true}, true},
        {{UpgradeState::Done, UpgradeState::StartRefused}, {true, false}, true},
        {{UpgradeState::Done, UpgradeState::Transferring}, {true, false}, false},        // still transferring
        {{UpgradeState::Done, UpgradeState::Committing}, {true, false}, false},          // still writing
        {{UpgradeState::Done, UpgradeState::Initial}, {true, false}, false},             // not started yet
        {{UpgradeState::Done, UpgradeState::Done}, {false, false}, false},               // nothing checked
        {{UpgradeState::StartRefused, UpgradeState::Collision}, {false, false}, false},  // nothing done
        {{UpgradeState::Done, UpgradeState::FileSent},
         {true, false},
         true},  // the size check does not hold it back
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpgradeSession::rebootAllowed(c.states, c.checked), c.allowed)
            << ::testing::PrintToString(c.states) << " " << ::testing::PrintToString(c.checked);
    }
}

TEST_F(UpgradeSessionTest, CommitVerdictsGiveTheirStateAndText) {
    struct Case {
        std::uint16_t code;
        UpgradeState state;
        const char* text;
    };
    // Different codes may share a state or a text: 2106 and 2107 read the same to the user but
    // keep separate states, while 2109, 2113 and 2200 all end as a failed upgrade.
    const Case cases[] = {
        {0, UpgradeState::Done, "OK"},
        {2105, UpgradeState::FileLengthError, "File format error: File length field"},
        {2106, UpgradeState::FileFormatError, "File format error."},
        {2107, UpgradeState::FileFormatError2, "File format error."},
        {2108, UpgradeState::VersionFieldError, "File format error: Version field"},
        {2109, UpgradeState::UpgradeFailed, "Firmware upgrade failed."},
        {2111, UpgradeState::Collision, "Collision error."},
        {2113, UpgradeState::UpgradeFailed, "Firmware upgrade failed."},
        {2200, UpgradeState::UpgradeFailed, "Firmware upgrade failed."},
    };
    // The pair 3 and 55 is the one written into the frame at offsets 36 and 40 below.
    const AnswerHandler handler = findAnswerHandler(3, 55);
    ASSERT_NE(handler, nullptr);
    for (const Case& c : cases) {
        // A new device for each code, so no verdict from an earlier case is carried over.
        const auto [device, upgrade] = linkedDevice();
        upgrade->setState(UpgradeState::Committing);
        // Commit answer: header of 46 bytes, then the 16-bit code.
        std::vector<std::uint8_t> frame(48, 0);
        test::putBe16(frame, 0, 1);
        test::putBe16(frame, 2, 1);
        // The lengths depend on each other. In this frame of 48 bytes, 12, 8 and 2 equal what
        // follows from offsets 36, 40 and 46 to the end. The size answer in the next test has 50
        // bytes and therefore 14, 10 and 4.
        test::putBe32(frame, 4, 12);
        test::putBe32(frame, 16, 9);
        frame[35] = 3;
        test::putBe16(frame, 36, 3);
        test::putBe16(frame, 38, 8);
        test::putBe16(frame, 40, 55);
        test::putBe16(frame, 42, 1);
        test::putBe16(frame, 44, 2);
        test::putBe16(frame, 46, c.code);
        const FrameHeader header =
            headerToHost(std::span<const std::uint8_t, kFrameHeaderSize>(frame.data(), 46));
        // The handler is called directly on the test's thread, so its effect on the state can be
        // checked at once, with no connection or waiting.
        handler(AnswerContext{*device, device->tcpClient(), header, frame});
        EXPECT_EQ(upgrade->state(), c.state) << c.code;
        EXPECT_EQ(UpgradeSession::statusText(c.state, 0, 100, upgrade->progress()), c.text) << c.code;
    }
}

// A size answer may still be on its way when the user cancels or the time runs out. The commit may
// follow from FileSent; from the two ended states it would write firmware to a device the user
// believes is left alone.
TEST_F(UpgradeSessionTest, ALateSizeAnswerNeverCommitsACancelledDevice) {
    const AnswerHandler handler = findAnswerHandler(3, 53);
    ASSERT_NE(handler, nullptr);
    struct Case {
        UpgradeState stateBefore;
        UpgradeState stateAfter;
        bool commitQueued;
    };
    for (const Case c : {Case{UpgradeState::FileSent, UpgradeState::Committing, true},
                         Case{UpgradeState::Cancelled, UpgradeState::Cancelled, false},
                         Case{UpgradeState::UpgradeTimeout, UpgradeState::UpgradeTimeout, false}}) {
        const auto [device, upgrade] = linkedDevice();
        // The same 1000 is reported in the answer below, so the size check passes in each case and
        // the state alone decides.
        upgrade->restart(1000);
        upgrade->setState(c.stateBefore);
        std::vector<std::uint8_t> frame(50, 0);
        test::putBe16(frame, 0, 1);
        test::putBe16(frame, 2, 1);
        test::putBe32(frame, 4, 14);
        frame[35] = 3;
        test::putBe16(frame, 36, 3);
        test::putBe16(frame, 38, 10);
        test::putBe16(frame, 40, 53);
        test::putBe16(frame, 42, 1);
        test::putBe16(frame, 44, 4);
        test::putBe32(frame, 46, 1000);
        const FrameHeader header =
            headerToHost(std::span<const std::uint8_t, kFrameHeaderSize>(frame.data(), 46));
        // Counted before the call, because the test looks for growth of the queue, not for a
        // certain length.
        const std::size_t queuedBefore = device->tcpClient().readyCount();
        handler(AnswerContext{*device, device->tcpClient(), header, frame});
        EXPECT_EQ(upgrade->state(), c.stateAfter) << stateNumber(c.stateBefore);
        EXPECT_EQ(device->tcpClient().readyCount() > queuedBefore, c.commitQueued)
            << stateNumber(c.stateBefore);
    }
}

// Ten devices at most are in the start phase at once. begin fills the slots, and tick gives a
// freed slot to the next waiting device and tells whether work remains.
TEST_F(UpgradeSessionTest, TenDevicesStartFirstAndTheRestAsSlotsFree) {
    // A command port that takes connections and never answers keeps started devices in state 2.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname reads it back afterwards.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The system completes connections into the backlog without an accept. 64 leaves room for the
    // twelve devices, so none of them is refused and leaves state 2 early.
    ASSERT_EQ(::listen(listener, 64), 0);
    socklen_t size = sizeof at;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);

    Devices devices;
    for (int i = 0; i < 12; ++i) devices.push_back(makeDevice(i, ntohs(at.sin_port)));
    const std::vector<int> tenStarted{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0};
    {
        // The session gets a scope of its own, because the checks after it need a session that has
        // been destroyed while its devices live on.
        UpgradeSession session(&manager, devices, writeFile({1, 2, 3}), {});
        const auto states = [&] { return numbers(session); };
        session.begin();
        EXPECT_EQ(states(), tenStarted);
        // True means that devices are still active; with the ten slots taken, the tick starts
        // nothing.
        EXPECT_TRUE(session.tick());
        EXPECT_EQ(states(), tenStarted) << "a device started while ten were in the start phase";

        // Two transfers end: two slots free, and the two waiting devices take them.
        session.upgradeOf(0).setState(UpgradeState::FileSent);
        session.upgradeOf(3).setState(UpgradeState::TransferIncomplete);
        EXPECT_TRUE(session.tick());
        // A sent file frees its slot although that device still awaits its size check and commit:
        // states 5 and 165 are both outside the start phase.
        EXPECT_EQ(states(), (std::vector<int>{5, 2, 2, 165, 2, 2, 2, 2, 2, 2, 2, 2}));
        const auto rows = session.rows();
        // The text follows from the FileSent state; no byte was sent in this test.
        EXPECT_EQ(rows[0].status, "Transmit: 100%");
        EXPECT_EQ(rows[3].status, "Connection is terminated.");
        EXPECT_EQ(rows[11].status, "Initial upload");

        // Cancel: every active device ends cancelled, a finished one keeps its state.
        session.upgradeOf(1).setState(UpgradeState::Done);
        session.cancel();
        // Device 0 had its file sent but no verdict, so it is still active and is cancelled.
        // Device 1 is done and device 3 had failed: 7 and 165 stay.
        EXPECT_EQ(states(), (std::vector<int>{167, 7, 167, 165, 167, 167, 167, 167, 167, 167, 167, 167}));
        EXPECT_FALSE(session.tick());
        EXPECT_EQ(session.rows()[2].status, "Cancelled");  // not "Unknown error"
        EXPECT_EQ(session.rows()[1].status, "OK");
        EXPECT_EQ(devices[0]->upgrade().get(), &session.upgradeOf(0));
    }
    // The ended session's upgrades are no longer reachable from the records: a late answer
    // changes nothing.
    for (const DevicePtr& d : devices) EXPECT_EQ(d->upgrade(), nullptr);
    // Joined before the listener closes, so no device thread is still using its connection when
    // the test ends.
    for (const DevicePtr& d : devices) d->joinDeviceThread();
    ::close(listener);
}

// Interrupting a device while it writes its firmware could leave it half written, so this softer
// cancel spares it, unlike cancel.
TEST_F(UpgradeSessionTest, AnInterruptLetsDevicesThatAreWritingReachTheirVerdict) {
    const Devices devices{makeDevice(1, 1), makeDevice(2, 1), makeDevice(3, 1), makeDevice(4, 1)};
    UpgradeSession session(&manager, devices, writeFile({1}), {});
    const UpgradeState before[] = {UpgradeState::Committing, UpgradeState::Transferring, UpgradeState::Done,
                                   UpgradeState::Initial};
    for (std::size_t i = 0; i < devices.size(); ++i) session.upgradeOf(i).setState(before[i]);
    // The result is the number of devices left writing, not the number cancelled.
    EXPECT_EQ(session.cancelExceptWriting(), 1);
    EXPECT_EQ(numbers(session), (std::vector<int>{6, 167, 7, 167}));
    EXPECT_TRUE(session.anyActive());
    // The full cancel makes no exception for a device that is committing; afterwards nothing is
    // active.
    session.cancel();
    EXPECT_EQ(session.upgradeOf(0).state(), UpgradeState::Cancelled);
    EXPECT_FALSE(session.anyActive());
}

TEST_F(UpgradeSessionTest, TransferOutcomes) {
    struct Case {
        const char* name;
        std::size_t size;
        std::optional<std::size_t> cutAfter;
        int result;
        UpgradeState state;
    };
    // The first size is no multiple of the chunk, so the last round is short by design. An empty
    // file counts as sent. In the last case the peer closes after 2 of 4 MiB, which gives -1
    // instead of an error number.
    const Case cases[] = {
        {"whole file", 5 * FWSend::kChunkSize + 123, std::nullopt, 0, UpgradeState::FileSent},
        {"empty file", 0, std::nullopt, 0, UpgradeState::FileSent},
        {"cut by the device half-way", 4 * 1024 * 1024, 2 * 1024 * 1024, -1,
         UpgradeState::TransferIncomplete},
    };
    for (const Case& c : cases) {
        const auto bytes = randomBytes(c.size);
        const FirmwareFile file = writeFile(bytes);
        // A new peer for each case, so received holds the bytes of one transfer.
        test::FirmwarePeer peer(c.cutAfter);
        const DevicePtr device = makeDevice(1, 1);
        DeviceUpgrade upgrade;
        EXPECT_EQ(transfer(*device, upgrade, file, peer.port()), c.result) << c.name;
        EXPECT_EQ(upgrade.state(), c.state) << c.name;
        // The sender is finished when its last bytes are handed to the system, while the peer may
        // still be reading. The loop below waits for the peer, or the comparison could see a
        // shortened file.
        if (c.state == UpgradeState::FileSent) {
            EXPECT_EQ(upgrade.bytesSent(), static_cast<std::int64_t>(c.size)) << c.name;
            while (!peer.done()) std::this_thread::yield();
            EXPECT_EQ(peer.received(), bytes) << c.name;
        }
    }
}

TEST_F(UpgradeSessionTest, ATransferToAClosedPortEndsAsSocketFailure) {
    const FirmwareFile file = writeFile({1, 2, 3});
    // A port just released: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t size = sizeof at;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&at), &size);
    ::close(probe);
    const DevicePtr device = makeDevice(1, 1);
    DeviceUpgrade upgrade;
    // A failed connect gives the system's error number as the result, and a state of its own. The
    // -1 is left to transfers that began and did not finish.
    EXPECT_EQ(transfer(*device, upgrade, file, ntohs(at.sin_port)), ECONNREFUSED);
    EXPECT_EQ(upgrade.state(), UpgradeState::TransferSocketFailed);
}

TEST_F(UpgradeSessionTest, CancelStopsATransferAfterItsCurrentRound) {
    // 64 rounds with a pause of 50 ms take about 3.2 seconds, which leaves ample time to cancel
    // after the first one.
    const auto bytes = randomBytes(64 * FWSend::kChunkSize);  // 8 MiB: seconds at 50 ms a round
    const FirmwareFile file = writeFile(bytes);
    test::FirmwarePeer peer;
    const DevicePtr device = makeDevice(1, 1);
    DeviceUpgrade upgrade;
    upgrade.setState(UpgradeState::TransferStarted);
    std::promise<int> result;
    const auto send = FWSend::start(device->connectionLoop(), *device, upgrade,
                                    {file.path.string(), "127.0.0.1", peer.port(), 50ms},
                                    [&result](int code) { result.set_value(code); });
    // Once the first chunk is out, the user cancels: the state says so and the transfer is stopped.
    device->changes().waitUntil([&] { return upgrade.bytesSent() > 0; }, ChangeSignal::Clock::now() + 20s);
    // The wait above also ends at its deadline, so this tells a started transfer from one that
    // sent nothing in 20 seconds.
    EXPECT_GT(upgrade.bytesSent(), 0);
    // The state must be set before the stop. The transfer then ends with -1, as after a broken
    // connection, and Cancelled must not be replaced by TransferIncomplete.
    upgrade.setState(UpgradeState::Cancelled);
    send->stop();
    EXPECT_EQ(result.get_future().get(), -1);
    EXPECT_EQ(upgrade.state(), UpgradeState::Cancelled);
    EXPECT_LT(upgrade.bytesSent(), static_cast<std::int64_t>(bytes.size()));
}

/// A data port that takes connections into its backlog and reads none of them until the test
/// accepts one: a transfer to it stalls once the socket buffers are full.
class StalledPort {
  public:
    StalledPort() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        // Binding with port 0 lets the system choose; the last call reads the choice into the same
        // address for port_. The operands run from left to right, so a failed step skips the rest.
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(listener_.get(), 128) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            // A constructor cannot use the ASSERT macros, since they return from the function; the
            // exception fails the test instead.
            throw std::runtime_error("stalled port cannot listen");
        }
        port_ = ntohs(at.sin_port);
    }
    std::uint16_t port() const { return port_; }

    /// Accepts the next connection and reads it to its end; false when it did not end by `deadline`.
    bool acceptAndReadToEnd(ChangeSignal::Clock::time_point deadline) {
        // Time left in milliseconds, at least 0. A negative value would make poll wait without
        // limit once the deadline has passed.
        const auto left = [&] {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ChangeSignal::Clock::now());
            return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
        };
        pollfd waiting{listener_.get(), POLLIN, 0};
        if (::poll(&waiting, 1, left()) != 1) return false;
        // Closed on each way out of the method, including the one after a missed deadline.
        const UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        std::vector<std::uint8_t> buffer(64 * 1024);
        // Asks for the remaining time before each read, so the deadline covers the whole
        // connection and a slow trickle of bytes cannot extend it.
        for (pollfd readable{peer.get(), POLLIN, 0}; ::poll(&readable, 1, left()) == 1;) {
            const ssize_t got = ::recv(peer.get(), buffer.data(), buffer.size(), 0);
            // 0 is the orderly end of the stream and counts as success; a negative value, such as
            // after a reset, does not.
            if (got <= 0) return got == 0;
        }
        return false;
    }

  private:
    UniqueFd listener_;
    std::uint16_t port_ = 0;
};

// Linux lists one entry per thread of the process in this folder, so the number of entries is the
// number of threads.
std::size_t threadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST_F(UpgradeSessionTest, TransfersShareTheConnectionLoopAndACancelEndsThemAtOnce) {
    // Well above the ten start slots, so the transfers themselves are shown not to be held to that
    // number.
    constexpr std::size_t kDevices = 40;
    StalledPort port;
    Devices devices;
    for (std::size_t i = 0; i < kDevices; ++i) devices.push_back(makeDevice(static_cast<int>(i), 1));
    const FirmwareFile file = writeFile(randomBytes(64 * FWSend::kChunkSize));
    UpgradeSession session(&manager, devices, file, {});
    for (std::size_t i = 0; i < kDevices; ++i) {
        // Puts each device in the state it has after a good start answer, with the stalled port as
        // its data port. This skips the command exchange, for which no device is there to answer.
        session.upgradeOf(i).restart(file.size);
        session.upgradeOf(i).startAnswered(true, port.port());
    }
    // Counted once the devices and the session exist, so threads they have already started are not
    // mistaken for new ones.
    const std::size_t threadsBefore = threadCount();
    EXPECT_EQ(session.startTransfers(), static_cast<int>(kDevices));
    // Waits until each of the 40 has bytes out. Cancelling earlier would also end transfers that
    // had not begun, and prove nothing about stalled ones.
    const bool allSending = devices[0]->changes().waitUntil(
        [&] {
            for (std::size_t i = 0; i < kDevices; ++i)
                if (session.upgradeOf(i).bytesSent() == 0) return false;
            return true;
        },
        ChangeSignal::Clock::now() + 20s);
    ASSERT_TRUE(allSending);
    EXPECT_EQ(threadCount(), threadsBefore) << "a transfer runs on a thread of its own";

    // Stalled mid-file, every transfer ends on the cancel, long before it would have given up
    // for want of progress.
    session.cancel();
    // Checked with no wait in between: the states must already be set when cancel returns. Less
    // than the whole file shows that each transfer was cut short.
    for (std::size_t i = 0; i < kDevices; ++i) {
        EXPECT_EQ(session.upgradeOf(i).state(), UpgradeState::Cancelled) << i;
        EXPECT_LT(session.upgradeOf(i).bytesSent(), static_cast<std::int64_t>(file.size)) << i;
    }
    // One deadline for the 40 connections together, at half the time a transfer allows itself
    // without progress. Transfers that waited for their own timeout would tend to miss it.
    const auto deadline = ChangeSignal::Clock::now() + FWSend::kSendTimeout / 2;
    // Reading first drains what the socket buffers still hold; the end of the stream then shows
    // that the sending side was really closed.
    for (std::size_t i = 0; i < kDevices; ++i) EXPECT_TRUE(port.acceptAndReadToEnd(deadline)) << i;
    EXPECT_EQ(session.rows()[0].status, "Cancelled");
}

TEST_F(UpgradeSessionTest, APeerThatStopsReadingEndsTheTransferIncompleteOnceNothingGoesOut) {
    StalledPort port;
    const FirmwareFile file = writeFile(randomBytes(64 * FWSend::kChunkSize));
    const DevicePtr device = makeDevice(1, 1);
    DeviceUpgrade upgrade;
    upgrade.restart(file.size);
    upgrade.setState(UpgradeState::TransferStarted);
    std::promise<int> result;
    // The future is taken once and kept, because it is needed for the timed wait and again for the
    // result.
    std::future<int> ended = result.get_future();
    // The fifth value, 300 ms, is the time without progress after which the transfer gives up; it
    // keeps the test short.
    const auto send = FWSend::start(device->connectionLoop(), *device, upgrade,
                                    {file.path.string(), "127.0.0.1", port.port(), 50ms, 300ms},
                                    [&result](int code) { result.set_value(code); });
    const bool hung = ended.wait_for(30s) != std::future_status::ready;
    // On a hang the callback still refers to the promise on this stack. The transfer must have
    // ended before the failed assertion below leaves the function.
    if (hung) send->stopAndWait();
    ASSERT_FALSE(hung) << "the transfer waited on without progress";
    EXPECT_EQ(ended.get(), -1);
    EXPECT_EQ(upgrade.state(), UpgradeState::TransferIncomplete);
    // Some bytes fit into the socket buffers before the stall, but not the 8 MiB of the file, so
    // the count lies strictly between.
    EXPECT_GT(upgrade.bytesSent(), 0);
    EXPECT_LT(upgrade.bytesSent(), static_cast<std::int64_t>(file.size));
}

// The check needs nothing but a path, and its text for the user comes back through the second
// argument. Each refusal overwrites the text of the one before.
TEST_F(UpgradeSessionTest, FilesAreRefusedBeforeAnyDeviceIsContacted) {
    std::string problem;
    EXPECT_FALSE(FirmwareFile::check(dir.path() / "missing.rom", problem));
    EXPECT_NE(problem.find("File does not exist."), std::string::npos) << problem;
    EXPECT_FALSE(FirmwareFile::check("", problem));
    // An empty path gives the bare sentence, compared as a whole; for the missing file above it is
    // enough that the sentence is contained.
    EXPECT_EQ(problem, "File does not exist.");
    const auto big = dir.path() / "big.rom";
    std::ofstream(big).close();
    std::filesystem::resize_file(big, FirmwareFile::kSizeLimit);  // sparse
    EXPECT_FALSE(FirmwareFile::check(big, problem));
    EXPECT_NE(problem.find("smaller than 2 GiB"), std::string::npos) << problem;
    // The limit itself is refused and one byte less is taken, so a size accepted here stays below
    // 2 GiB.
    std::filesystem::resize_file(big, FirmwareFile::kSizeLimit - 1);
    const auto file = FirmwareFile::check(big, problem);
    ASSERT_TRUE(file) << problem;
    EXPECT_EQ(file->size, FirmwareFile::kSizeLimit - 1);
}

// Different MAC addresses do not help: the transfer reaches a device by its IP address, so two
// devices that share one cannot be told apart.
TEST_F(UpgradeSessionTest, DuplicateAddressesAreRefused) {
    const Devices two{makeDevice(1, 1), makeDevice(2, 1)};  // both 127.0.0.1
    EXPECT_EQ(UpgradeSession::refuseDuplicateAddresses(two),
              "Firmware upgrade for devices with duplicate IP addresses is not allowed.");
    test::editIdentity(*two[1], [](DeviceIdentity& id) { id.ipAddress = "127.0.0.2"; });
    // No text means no objection, so the result is tested as false after the second address has
    // changed.
    EXPECT_FALSE(UpgradeSession::refuseDuplicateAddresses(two));
}

}  // namespace
}  // namespace nimbrel

// The simulator's command side, driven over TCP from the tool's namespace with the tool-side codec.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/settings/Settings.h"
#include "protocol/ByteOrder.h"
#include "protocol/CommandMessages.h"
#include "protocol/InterfaceInfo.h"
#include "protocol/Md5.h"
#include "protocol/PayloadCipher.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;
using Side = TestNetwork::Side;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kCommandPort = 5801;
// Bounds one whole receive() call, however many polls it takes. An answer that never comes costs
// five seconds and then shows as an empty optional instead of hanging the test.
constexpr auto kAnswerWait = 5s;
// Goes into the frames built for every device, whichever one is addressed. The configured devices
// have other MACs (the first ends in 0A, this one in 01), so the tests count on the simulator
// picking the device by the connection's destination address.
const FrameAddress kAddress{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x1A, 0x2B, 0x00, 0x00, 0x01}};

// The span must hold at least kFrameHeaderSize bytes, because first<N>() does not check. receive()
// cuts no shorter frame from the stream, so callers only have to test that its optional is filled.
FrameHeader headerOf(std::span<const std::uint8_t> frame) {
    return headerToHost(frame.first<kFrameHeaderSize>());
}

// The tests override single fields with designated initializers, so a new or moved field has to
// respect their order: initializers must follow the order of declaration.
struct Credentials {
    std::string user = "admin";
    std::string password = "zelt";
    bool userNameLogin = false;  // the device has flag 0x4
    // Affects only the digest computed in login(). The hello is the same either way.
    bool userInDigest = false;
};

/// One command connection as the tool holds it: numbers its requests from 0, enciphers them when
/// the device does, and cuts answers out of the byte stream by their own lengths.
class ToolLink {
  public:
    // Takes ownership of `fd`, which may be -1 when connecting failed. Sending then fails and
    // poll() ignores a negative descriptor, so receive() waits out its time and returns nothing.
    // The cipher starts from the default key seed, which lets the hello be enciphered before any
    // login key exists.
    ToolLink(int fd, bool enciphered)
        : fd_(fd), enciphered_(enciphered), cipher_(Settings::defaultKeySeed()) {}
    ~ToolLink() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice, so links are handed around by unique_ptr.
    ToolLink(const ToolLink&) = delete;
    ToolLink& operator=(const ToolLink&) = delete;

    /// The bytes to write for `frame`: the next sequence number stamped, enciphered if need be.
    std::vector<std::uint8_t> seal(Frame frame, std::uint32_t* sequence = nullptr) {
        // Stamped before enciphering so that the finished bytes carry the number. `frame` is a
        // copy, so the caller's frame stays unstamped and can be sent again under a new number.
        writeBe32(frame.data() + wire::kSequence, next_);
        if (sequence != nullptr) *sequence = next_;
        // The number is used up even if the bytes are never written. Frames have to be written in
        // the order they were sealed, or the device sees the numbers out of order.
        ++next_;
        return enciphered_ ? cipher_.encipherFrame(frame).value() : frame;
    }

    // Loops because a stream socket may take only part of the bytes. False means an error other
    // than an interrupted call; part of the data may have gone out by then.
    bool write(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a connection closed by the peer into an error return. Without it
            // SIGPIPE would end the whole test process, which matters for the devices that close
            // on purpose.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Returns the number the frame was stamped with, to compare with the answer's. A failed write
    // is not reported here; it shows as a missing answer.
    std::uint32_t send(Frame frame) {
        std::uint32_t sequence = 0;
        write(seal(std::move(frame), &sequence));
        return sequence;
    }

    /// The next whole frame, deciphered; nothing after kAnswerWait or at the end of the stream.
    std::optional<Frame> receive() {
        // Fixed once per call, so a peer that trickles bytes cannot stretch the wait.
        const Clock::time_point deadline = Clock::now() + kAnswerWait;
        while (true) {
            // Buffered bytes are tried before the socket is read. When two answers arrive in one
            // read, the second call is served from here and adds no entry to reads_, which the
            // joinFrames check counts on.
            if (pending_.size() >= kFrameHeaderSize) {
                // The length field counts what follows the clear header, so the whole frame is
                // that count plus kClearHeaderSize. It is read before deciphering and therefore
                // has to lie in the part that is sent in the clear.
                const std::size_t length = kClearHeaderSize + readBe32(pending_.data() + wire::kTailLength);
                // A frame that cannot even hold its header gives no usable boundary. Nothing is
                // removed from pending_, so later calls stop here as well.
                if (length < kFrameHeaderSize) return std::nullopt;
                if (pending_.size() >= length) {
                    Frame frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
                    // Removed before deciphering, so pending_ starts at the next frame whatever
                    // the cipher returns.
                    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length));
                    if (!enciphered_) return frame;
                    return cipher_.decipherReceive(frame);
                }
            }
            // Rounded up because poll() takes whole milliseconds: with 0.3 ms left, truncation
            // would give 0 and end the wait early, while ceil gives 1.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Tested only after the buffer has been searched, so whole frames that arrived ahead
            // of the end of the stream are still handed out.
            if (eof_ || left <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // A timeout and an interrupted poll both go back to the top, where the deadline
            // decides.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                pending_.insert(pending_.end(), buffer, buffer + n);
                // One entry per successful recv, not per frame: the size of the list is the number
                // of reads.
                reads_.push_back(static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Reached on an orderly close and also on errors such as a reset connection. EINTR
                // and EAGAIN just lead to another round.
                eof_ = true;
            }
        }
    }

    // Takes the next frame on the connection as the answer without comparing command or sequence.
    // An answer left unread from an earlier request would be returned in its place.
    std::optional<Frame> request(Frame frame) {
        send(std::move(frame));
        return receive();
    }

    /// True when the peer closed the connection after what it sent.
    bool closedByPeer() {
        // Discards the remaining frames. receive() gives nothing both at the end of the stream and
        // on a timeout, so eof_ is what tells a closed connection from a silent one; a peer that
        // stays open costs the full wait.
        while (receive()) {
        }
        return eof_;
    }

    /// Byte counts of the reads so far.
    std::vector<std::size_t>& reads() { return reads_; }

    /// The challenge text of a hello answer; empty when none came.
    std::string hello(const Credentials& c) {
        // The user is passed in both modes, yet the login test expects the record to show an empty
        // user unless userNameLogin is set.
        const std::optional<Frame> answer = request(buildHello(kAddress, c.userNameLogin, c.user).value());
        if (!answer || headerOf(*answer).command != command::kHelloAnswer) return {};
        return challengeText(*answer, headerOf(*answer), c.userNameLogin);
    }

    /// The login frame for `challenge`, with the login key set as the tool sets it.
    Frame login(const Credentials& c, const std::string& challenge) {
        // Has to happen before the frame is sealed, so build the login and only then call seal(),
        // send() or request(). The key depends on the password and on this very challenge, so a
        // new hello needs a new login() call.
        if (enciphered_) cipher_.setLoginKey(PayloadCipher::loginKeyMaterial(c.password, challenge));
        // The digest covers the texts joined without separators: the user if asked for, the
        // password, the challenge. A number challenge takes part as its decimal text, so for -1
        // the hashed text ends in the two characters "-1".
        return buildLogin(kAddress, md5((c.userInDigest ? c.user : "") + c.password + challenge));
    }

    /// Hello then login: the challenge text, and the login status when a login answer came.
    std::pair<std::string, std::optional<std::uint8_t>> logIn(const Credentials& c) {
        const std::string challenge = hello(c);
        // The two failures stay apart: no usable hello answer gives an empty text and no status,
        // while a missing login answer keeps the challenge and leaves only the status empty.
        if (challenge.empty()) return {};
        const std::optional<Frame> answer = request(login(c, challenge));
        if (!answer || headerOf(*answer).command != command::kLoginAnswer) return {challenge, std::nullopt};
        return {challenge, loginStatus(*answer, headerOf(*answer))};
    }

    // No answer and an answer of another command both give an empty list, so callers check the
    // size or compare the whole list before they index it.
    std::vector<ValueItem> getValues(const std::vector<QueryPair>& pairs) {
        const std::optional<Frame> answer = request(buildGetValues(kAddress, pairs).value());
        if (!answer || headerOf(*answer).command != command::kGetValuesAnswer) return {};
        return parseValueList(*answer, headerOf(*answer));
    }

  private:
    // -1 when there is no connection; otherwise owned and closed by the destructor.
    int fd_;
    bool enciphered_;
    PayloadCipher cipher_;
    // Counts per connection, not per login: a second logIn() on the same link carries on from the
    // last number.
    std::uint32_t next_ = 0;
    // Bytes as received, still enciphered if the device enciphers. Always starts at a frame
    // boundary, because only whole frames are taken off the front.
    std::vector<std::uint8_t> pending_;
    std::vector<std::size_t> reads_;
    // Once set it stays set and stops further reading, but not the delivery of frames already
    // buffered.
    bool eof_ = false;
};

// `n` has to stay within 0 to 255. The buffer holds 17 characters and the terminator, so 10 gives
// a last byte of 0A, but 256 would need three digits and be cut to 10, the address of device 16.
std::string macOf(int n) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:1A:2B:00:00:%02X", n);
    return mac;
}

/// A configuration of devices 198.18.0.10, .11, ... with the given extra fields each.
std::string devicesConfig(const std::vector<std::string>& extras) {
    std::string devices;
    for (std::size_t i = 0; i < extras.size(); ++i) {
        // The same numbering as deviceIp(): index 0 has host number 10 and a MAC ending in 0A,
        // index 1 has 11 and 0B. Change both places together.
        const int n = static_cast<int>(10 + i);
        // An extra is raw JSON text, one or more members without braces, such as "flags":5. An
        // empty extra adds no comma either, since a comma before the closing brace would make the
        // object invalid.
        devices += std::string(i == 0 ? "" : ",") + R"({"ip":"198.18.0.)" + std::to_string(n) +
                   R"(","mac":")" + macOf(n) + '"' + (extras[i].empty() ? "" : "," + extras[i]) + "}";
    }
    return R"({"devices":[)" + devices + "]}";
}

// Usable up to index 245, where the last octet reaches 255.
std::string deviceIp(std::size_t index) {
    return "198.18.0." + std::to_string(10 + index);
}

// Gives the simulator's side one address per device, matching devicesConfig() for the same count.
// The tool's side keeps the layout's defaults.
TestNetwork::Layout layoutFor(std::size_t deviceCount) {
    TestNetwork::Layout layout;
    for (std::size_t i = 0; i < deviceCount; ++i) layout.simAddresses.push_back(deviceIp(i) + "/32");
    return layout;
}

// A test calls bringUp() first and returns at once if it gives false, then connects and exchanges
// frames, and asks for commandRecord() last, because that stops the simulator. TearDown() covers
// the tests that never ask for the record.
class DevsimCommandTest : public ::testing::Test {
  protected:
    /// Builds the namespaces and starts the simulator; false when the test cannot go on (then it
    /// is skipped or has failed).
    bool bringUp(const TestNetwork::Layout& layout, const std::string& config) {
        net_ = startTestNetwork(layout, config);
        return net_ != nullptr;
    }

    // One device per entry. The index of an entry is also the index to give deviceIp() for
    // reaching that device.
    bool bringUp(const std::vector<std::string>& extras) {
        return bringUp(layoutFor(extras.size()), devicesConfig(extras));
    }

    /// Connections from the tool's namespace to port 5801 of each address, in order.
    std::vector<std::unique_ptr<ToolLink>> connectAll(const std::vector<std::string>& ips, bool enciphered) {
        std::vector<int> fds;
        std::string problems;
        // A socket belongs to the network namespace in which it was created. Only creating and
        // connecting has to run inside; afterwards the descriptors work from the test's own
        // namespace.
        const std::string error = net_->runInside(Side::Tool, [&] {
            for (const std::string& ip : ips) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(kCommandPort);
                ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
                // Close-on-exec keeps the connection from leaking into programs this process
                // starts later, where a leftover copy would hold it open.
                int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                    // The text is taken before close(), which may overwrite errno.
                    problems += ip + ": " + std::strerror(errno) + "\n";
                    ::close(fd);
                    fd = -1;
                }
                // A failed connection still adds its -1, so that entry i of the result belongs to
                // address i.
                fds.push_back(fd);
            }
        });
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(error, "");
        EXPECT_EQ(problems, "");
        std::vector<std::unique_ptr<ToolLink>> links;
        for (const int fd : fds) links.push_back(std::make_unique<ToolLink>(fd, enciphered));
        return links;
    }

    std::unique_ptr<ToolLink> connect(const std::string& ip, bool enciphered = false) {
        return std::move(connectAll({ip}, enciphered).front());
    }

    /// The record lines about command frames and logins, by device address. Stops the simulator
    /// first, so every line is written.
    std::map<std::string, std::vector<Json::Value>> commandRecord() {
        // Call it at most once per test: a second stop reports -1 and fails this check. No link
        // gets answers afterwards.
        EXPECT_EQ(net_->stopSimulator(), 0) << "simulator did not stop cleanly: " << net_->simulatorErrors();
        std::map<std::string, std::vector<Json::Value>> byDevice;
        for (const Json::Value& line : net_->recordLines()) {
            // Lines without a true "tcp" member are left out. Within a device the order of the
            // record is kept, which tests rely on when they pick a line by its index.
            if (line["tcp"].asBool()) byDevice[line["device"].asString()].push_back(line);
        }
        return byDevice;
    }

    void TearDown() override {
        // -1: already stopped by the test, or never started.
        if (net_) {
            // Also runs after an early return or a failed ASSERT, so a simulator that crashed
            // during the test is reported even when the test never looked at it.
            const int code = net_->stopSimulator();
            EXPECT_TRUE(code == 0 || code == -1)
                << "simulator exit " << code << ": " << net_->simulatorErrors();
        }
    }

    // Null until bringUp() succeeds; connecting and reading the record both need it set.
    std::unique_ptr<TestNetwork> net_;
};

/// The first record line with `field` set, or null.
Json::Value firstWith(const std::vector<Json::Value>& lines, const char* field) {
    for (const Json::Value& line : lines) {
        // A member that is present but null counts as set. When no line matches, the null result
        // reads as empty strings, so a comparison with the expected text fails without throwing.
        if (line.isMember(field)) return line;
    }
    return Json::Value();
}

// Row i of the table is device i, all served by one simulator. The rows are first played over TCP,
// then checked against the record, which can only be read once the simulator has stopped.
TEST_F(DevsimCommandTest, LoginFollowsTheDevicesDigestRuleAndLogins) {
    struct Case {
        const char* name;
        std::string device;  // extra configuration fields
        Credentials login;
        bool accepted;
        std::string challenge = {};  // the expected challenge text, when the device has a fixed one
    };
    // Rows with flags 5 contain the bit 0x4 noted at Credentials (5 = 4 + 1) and so also set
    // userNameLogin; change the two together. The challenge 4294967295 has all 32 bits set, which
    // read as a signed number is -1.
    const std::vector<Case> cases = {
        {"first default login", "", {}, true},
        {"second default login", "", {.password = "lusk"}, true},
        {"unknown password", "", {.password = "nope"}, false},
        {"user in the digest of a device that wants none", "", {.userInDigest = true}, false},
        {"digestWithUser, user in the digest", R"("digestWithUser":true)", {.userInDigest = true}, true},
        {"digestWithUser, password and challenge only", R"("digestWithUser":true)", {}, false},
        {"user-name hello of a listed user", R"("flags":5)", {.userNameLogin = true}, true},
        {"user-name hello of an unlisted user",
         R"("flags":5)",
         {.user = "guest", .userNameLogin = true},
         false},
        {"configured login",
         R"("flags":5,"logins":[{"user":"oper","password":"s3cret"}])",
         {.user = "oper", .password = "s3cret", .userNameLogin = true},
         true},
        {"configured logins replace the defaults",
         R"("logins":[{"user":"oper","password":"s3cret"}])",
         {},
         false},
        {"rejectLogin", R"("misbehave":["rejectLogin"])", {}, false},
        {"number challenge 2^32-1 is digested as -1", R"("challenge":4294967295)", {}, true, "-1"},
        {"fixed text challenge",
         R"("flags":5,"challenge":"c0ffee")",
         {.userNameLogin = true},
         true,
         "c0ffee"},
    };
    std::vector<std::string> extras;
    for (const Case& c : cases) extras.push_back(c.device);
    if (!bringUp(extras)) return;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto link = connect(deviceIp(i));
        const auto [challenge, status] = link->logIn(c.login);
        // Without a fixed text only the size of a text challenge is known. A random number has no
        // fixed count of digits, so nothing is checked for it here; a wrong one would spoil the
        // digest.
        if (!c.challenge.empty()) {
            EXPECT_EQ(challenge, c.challenge);
        } else if (c.login.userNameLogin) {
            EXPECT_EQ(challenge.size(), kHelloChallengeTextSize) << challenge;
        }
        // Status 0 means accepted and 1 refused. A missing login answer leaves the optional empty
        // and fails too.
        EXPECT_EQ(status, std::optional<std::uint8_t>(c.accepted ? 0 : 1));

        // A command is answered only after an accepted login: otherwise the hello behind it gets
        // the first answer.
        link->send(buildGetValues(kAddress, std::vector<QueryPair>{{"board", "modelName"}}).value());
        // Sent without waiting for the first request, so a refused login is noticed at once
        // instead of after a timeout.
        link->send(buildHello(kAddress, c.login.userNameLogin, c.login.user).value());
        const std::optional<Frame> first = link->receive();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(headerOf(*first).command, c.accepted ? command::kGetValuesAnswer : command::kHelloAnswer);
    }

    const auto record = commandRecord();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A device with no record lines gives an empty list and fails the assertion below, where
        // at() alone would throw.
        const std::vector<Json::Value> lines =
            record.count(deviceIp(i)) ? record.at(deviceIp(i)) : std::vector<Json::Value>{};
        ASSERT_FALSE(lines.empty());
        const std::string helloUser = c.login.userNameLogin ? c.login.user : "";
        EXPECT_EQ(lines[0]["command"].asInt(), command::kHello);
        EXPECT_EQ(lines[0]["group"].asInt(), command_group::kLogin);
        EXPECT_EQ(lines[0]["kind"].asInt(), frame_kind::kHello);
        EXPECT_EQ(lines[0]["sequence"].asInt(), 0);
        EXPECT_EQ(lines[0]["user"], Json::Value(helloUser));
        const Json::Value login = firstWith(lines, "login");
        EXPECT_EQ(login["login"].asString(), c.accepted ? "accepted" : "refused");
        // An accepted login is recorded under the account it matched, even if the hello named no
        // user. A refused one can only show what the hello carried, which is empty for a number
        // challenge.
        EXPECT_EQ(login["user"].asString(), c.accepted ? c.login.user : helloUser);
    }
}

TEST_F(DevsimCommandTest, RandomChallengesCoverTheWholeRange) {
    // Device 0 sends number challenges, device 1 text challenges.
    if (!bringUp({"", R"("flags":5)"})) return;
    constexpr int kHellos = 64;

    const auto numbers = connect(deviceIp(0));
    std::set<std::string> seen;
    int negative = 0;
    for (int i = 0; i < kHellos; ++i) {
        // All hellos go over one connection with no login in between, so each must be answered
        // with a challenge of its own.
        const std::string challenge = numbers->hello({});
        ASSERT_FALSE(challenge.empty());
        seen.insert(challenge);
        // Numbers of 2^31 and above read as negative decimals.
        if (challenge[0] == '-') ++negative;
    }
    // Half of all 32-bit numbers have the top bit set. If they are drawn evenly, 64 draws all of
    // one sign have a chance of 2 in 2^64, so a failure here points to a narrowed range and not to
    // bad luck.
    EXPECT_GT(negative, 0);
    EXPECT_LT(negative, kHellos);
    EXPECT_GT(seen.size(), 1U);

    const auto texts = connect(deviceIp(1));
    // Emptied so that the numbers of the first device cannot satisfy the check on the second.
    seen.clear();
    for (int i = 0; i < kHellos; ++i) {
        const std::string challenge = texts->hello({.userNameLogin = true});
        EXPECT_EQ(challenge.size(), kHelloChallengeTextSize) << challenge;
        seen.insert(challenge);
    }
    EXPECT_GT(seen.size(), 1U);
}

TEST_F(DevsimCommandTest, EncipheringDeviceOpensTheLoginByItsKeyAndAnswersEnciphered) {
    struct Case {
        const char* name;
        std::string device;
        Credentials login;
        bool accepted;
    };
    // The model and firmware are set here so that their values can be read back below through the
    // enciphered connection.
    const std::string identity = R"("model":"ZR-7000","firmware":"2.10.3-build.0417")";
    // 21 is 17 with the bit 0x4 added, which is why only that row sets userNameLogin.
    const std::vector<Case> cases = {
        {"number challenge", identity + R"(,"flags":17)", {}, true},
        {"user-name hello, second login",
         identity + R"(,"flags":21)",
         {.password = "lusk", .userNameLogin = true},
         true},
        {"unknown password", identity + R"(,"flags":17)", {.password = "nope"}, false},
    };
    std::vector<std::string> extras;
    for (const Case& c : cases) extras.push_back(c.device);
    if (!bringUp(extras)) return;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // `true` has to agree with the device's flags, since the link does not find out by itself
        // whether to encipher.
        const auto link = connect(deviceIp(i), true);
        const auto [challenge, status] = link->logIn(c.login);
        EXPECT_FALSE(challenge.empty());
        EXPECT_EQ(status, std::optional<std::uint8_t>(c.accepted ? 0 : 1));
        // A refused login opens nothing to read, so the row ends with its status.
        if (!c.accepted) continue;
        const std::vector<ValueItem> items =
            link->getValues({{"board", "modelName"}, {"board", "firmwareVersion"}, {"netDev1", "ipv4Addr"}});
        const std::vector<ValueItem> expected = {
            {"board", "modelName", "ZR-7000", std::nullopt},
            {"board", "firmwareVersion", "2.10.3-build.0417", std::nullopt},
            {"netDev1", "ipv4Addr", deviceIp(i), std::nullopt}};
        // Comparing whole lists also covers the order of the answers and the absence of errors.
        EXPECT_EQ(items, expected);
    }

    // The command after the login was read with the login's key.
    const std::vector<Json::Value> lines = commandRecord()[deviceIp(0)];
    // Index 3, although get-values is only the third frame sent: the record holds a line about the
    // login besides the lines about frames.
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[3]["command"].asInt(), command::kGetValues);
    EXPECT_EQ(lines[3]["group"].asInt(), command_group::kInfo);
    EXPECT_EQ(lines[3]["kind"].asInt(), frame_kind::kQuery);
}

TEST_F(DevsimCommandTest, GetValuesAnswersEveryPairInOrder) {
    if (!bringUp({R"("model":"ZR-7000","firmware":"2.1.0","mask":"255.255.0.0","gateway":"198.18.0.254",
                    "dns1":"198.18.0.53","dns2":"198.18.0.54",
                    "values":{"board|deviceName":"Roof-North","board|systemUptime":"3 days, 04:05:06"})"})) {
        return;
    }
    const auto link = connect(deviceIp(0));
    ASSERT_EQ(link->logIn({}).second, std::optional<std::uint8_t>(0));

    std::vector<QueryPair> pairs = basicInfoPairs();
    // A key the device does not have, placed last to show that it gets an item of its own and is
    // not dropped.
    pairs.push_back({"board", "colour"});
    const std::vector<ValueItem> items = link->getValues(pairs);
    // Has to be fatal, because the loop below indexes items by the positions of pairs.
    ASSERT_EQ(items.size(), pairs.size());

    // Keyed as "section|key", the form the configuration uses under "values".
    const std::map<std::string, std::string> expected = {{"board|modelName", "ZR-7000"},
                                                         {"board|deviceName", "Roof-North"},
                                                         {"board|systemUptime", "3 days, 04:05:06"},
                                                         {"board|firmwareVersion", "2.1.0"},
                                                         {"netDev1|dhcp", "DISABLE"},
                                                         {"netDev1|ipv4dns1", "198.18.0.53"},
                                                         {"netDev1|ipv4dns2", "198.18.0.54"},
                                                         {"netDev1|ipv4Addr", deviceIp(0)},
                                                         {"netDev1|ipv4Mask", "255.255.0.0"},
                                                         {"netDev1|ipv4GateWay", "198.18.0.254"}};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const std::string key = pairs[i].section + "|" + pairs[i].key;
        SCOPED_TRACE(key);
        EXPECT_EQ(items[i].section, pairs[i].section);
        EXPECT_EQ(items[i].key, pairs[i].key);
        if (key == "board|colour") {
            EXPECT_EQ(items[i].value, std::nullopt);
            EXPECT_EQ(items[i].error, "Unknown key");
        } else if (key == "board|serialNO") {
            // No serial number is configured, so the test only asks that the device gives some
            // value.
            EXPECT_FALSE(items[i].value.value_or("").empty());
            EXPECT_EQ(items[i].error, std::nullopt);
        } else {
            // at() throws for a pair missing from the map, so a pair added to basicInfoPairs()
            // needs an entry here too.
            EXPECT_EQ(items[i].value, expected.at(key));
            EXPECT_EQ(items[i].error, std::nullopt);
        }
    }
}

TEST_F(DevsimCommandTest, SetValuesStoresForEveryConnectionExceptRefusedKeys) {
    if (!bringUp({R"("refuse":{"board|deviceName":"Read only"})"})) return;
    const std::vector<QueryPair> pairs = {{"netDev1", "ipv4Mask"}, {"board", "deviceName"}};

    const auto first = connect(deviceIp(0));
    ASSERT_EQ(first->logIn({}).second, std::optional<std::uint8_t>(0));
    // Read first because the configuration sets no device name: the refused change can only be
    // judged against whatever the device reported before.
    const std::vector<ValueItem> before = first->getValues(pairs);
    ASSERT_EQ(before.size(), 2U);
    ASSERT_EQ(first->logIn({}).second, std::optional<std::uint8_t>(0));
    // One pair that is accepted and one that is refused travel in the same request, to show that a
    // refusal concerns its own pair and does not stop the other.
    const std::vector<SetInfoPair> triples = {{"netDev1", "ipv4Mask", "255.255.0.0"},
                                              {"board", "deviceName", "Elsewhere"}};
    const std::optional<Frame> answer = first->request(buildSetValues(kAddress, triples).value());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(headerOf(*answer).command, command::kSetValuesAnswer);
    const std::vector<ValueItem> set = parseValueList(*answer, headerOf(*answer));
    ASSERT_EQ(set.size(), 2U);
    EXPECT_EQ(set[0].error, std::nullopt);
    EXPECT_EQ(set[1].error, "Read only");

    // A new connection, while the first is still open, shows that the value is kept by the device
    // and not by the connection that set it.
    const auto second = connect(deviceIp(0));
    ASSERT_EQ(second->logIn({}).second, std::optional<std::uint8_t>(0));
    const std::vector<ValueItem> after = second->getValues(pairs);
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(after[0].value, "255.255.0.0");
    EXPECT_EQ(after[1].value, before[1].value);
}

TEST_F(DevsimCommandTest, InterfaceAnswerReadsBackAsConfigured) {
    // What a device without an "interfaces" field is expected to report. It contains the address
    // and MAC of device 0, so its row has to stay first in `cases`.
    InterfaceInfo builtIn;
    builtIn.title = "ZR-5000";
    builtIn.interfaceNames = {"LAN", "WLAN"};
    builtIn.groupsByInterface = {{"LAN", {{1, "Status"}}}, {"WLAN", {{2, "Wireless"}}}};
    // Groups are looked up by name, not by id. The SSID value holds a line break, so the answer
    // has to carry one inside a value without splitting the item.
    builtIn.itemsByGroup = {
        {"Status",
         {"Status",
          {{2, "IP address", deviceIp(0)}, {2, "MAC address", macOf(10)}, {2, "Uptime", "3 days"}}}},
        {"Wireless", {"Wireless", {{7, "SSID", "net-a\nnet-b"}, {3, "Signal", "4"}}}}};
    InterfaceInfo configured;
    configured.title = "Bridge";
    configured.interfaceNames = {"br0", "ath0"};
    configured.groupsByInterface = {{"br0", {{7, "Ports"}, {8, "Traffic"}}}, {"ath0", {{9, "Radio"}}}};
    // "Traffic" has no items and must still come back as an empty group.
    configured.itemsByGroup = {{"Ports", {"Ports", {{1, "eth0", "up"}, {2, "eth1", "down"}}}},
                               {"Traffic", {"Traffic", {}}},
                               {"Radio", {"Radio", {{1, "Channel", "36"}}}}};
    struct Case {
        const char* name;
        std::string device;
        InterfaceInfo expected;
    };
    // The JSON of the second row mirrors `configured` member by member; change both together.
    const std::vector<Case> cases = {
        {"built-in interfaces", R"("values":{"board|systemUptime":"3 days"})", builtIn},
        {"configured interfaces", R"("interfaceTitle":"Bridge","interfaces":[
            {"name":"br0","groups":[{"id":7,"name":"Ports","items":[{"id":1,"label":"eth0","value":"up"},
                                                                    {"id":2,"label":"eth1","value":"down"}]},
                                    {"id":8,"name":"Traffic","items":[]}]},
            {"name":"ath0","groups":[{"id":9,"name":"Radio","items":[{"id":1,"label":"Channel","value":"36"}]}]}])",
         configured},
    };
    std::vector<std::string> extras;
    for (const Case& c : cases) extras.push_back(c.device);
    if (!bringUp(extras)) return;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto link = connect(deviceIp(i));
        ASSERT_EQ(link->logIn({}).second, std::optional<std::uint8_t>(0));
        const std::optional<Frame> answer = link->request(buildGetInterfaceInfo(kAddress));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(headerOf(*answer).command, command::kInterfaceInfoAnswer);
        EXPECT_EQ(headerOf(*answer).group, command_group::kInfo);
        // Compares the whole structure, so an extra interface, group or item fails as well as a
        // missing one.
        EXPECT_EQ(parseInterfaceInfo(*answer, headerOf(*answer)).info, cases[i].expected);
    }
}

TEST_F(DevsimCommandTest, LocateAndRebootAreAcceptedWithTheirSequence) {
    struct Case {
        const char* name;
        Frame request;
        std::uint16_t answer;
        std::uint16_t group;
    };
    // The frames are built once and get their sequence number only when sent. Reboot stands last,
    // so no later row depends on how the device behaves after accepting it.
    const std::vector<Case> cases = {
        {"locate on", buildLocate(kAddress, true), command::kLocateAnswer, command_group::kInfo},
        {"locate off", buildLocate(kAddress, false), command::kLocateAnswer, command_group::kInfo},
        {"reboot", buildReboot(kAddress), command::kRebootAnswer, command_group::kSystem},
    };
    if (!bringUp({""})) return;
    const auto link = connect(deviceIp(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every command gets a fresh login on the same connection, so the sequence numbers keep
        // growing and a fixed or restarted number in the answers would be noticed.
        ASSERT_EQ(link->logIn({}).second, std::optional<std::uint8_t>(0));
        // send() and receive() are called separately because request() would not give back the
        // sequence number to compare.
        const std::uint32_t sequence = link->send(c.request);
        const std::optional<Frame> answer = link->receive();
        ASSERT_TRUE(answer.has_value());
        const FrameHeader h = headerOf(*answer);
        EXPECT_EQ(h.command, c.answer);
        EXPECT_EQ(h.group, c.group);
        EXPECT_EQ(h.sequence, sequence);
        // Guards the read of the two-byte status right after the header.
        ASSERT_GE(answer->size(), kFrameHeaderSize + 2);
        EXPECT_EQ(readBe16(answer->data() + kFrameHeaderSize), 0) << "status";
    }
}

// Each row configures one misbehaviour on a device of its own and runs its check on a fresh
// connection.
TEST_F(DevsimCommandTest, MisbehavingDevicesBreakTheProtocolAsConfigured) {
    struct Case {
        const char* misbehave;
        std::function<void(ToolLink&)> check;
    };
    // The checks capture it by reference, so it has to outlive `cases`.
    const Credentials admin;
    const std::vector<Case> cases = {
        {"closeAfterHello",
         [&](ToolLink& link) {
             EXPECT_FALSE(link.hello(admin).empty());
             EXPECT_TRUE(link.closedByPeer());
         }},
        {"splitFrames",
         [&](ToolLink& link) {
             // Two answers, each in two writes 50 ms apart. How many reads the tool sees depends
             // on how soon it is scheduled (a busy machine joins the halves); the gap does not:
             // each answer is complete no sooner than 50 ms after its request.
             const auto start = std::chrono::steady_clock::now();
             EXPECT_EQ(link.logIn(admin).second, std::optional<std::uint8_t>(0));
             EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
         }},
        {"joinFrames",
         [&](ToolLink& link) {
             const std::string challenge = link.hello(admin);
             // Sealed by hand to send both requests in one write. The hello took sequence 0, so
             // the login gets 1 and the query 2, in the order in which they are joined.
             std::vector<std::uint8_t> both = link.seal(link.login(admin, challenge));
             const std::vector<std::uint8_t> get =
                 link.seal(buildGetValues(kAddress, std::vector<QueryPair>{{"board", "modelName"}}).value());
             both.insert(both.end(), get.begin(), get.end());
             // Forgets the read that brought the hello answer, so the count below covers the two
             // joined answers only.
             link.reads().clear();
             ASSERT_TRUE(link.write(both));
             const std::optional<Frame> login = link.receive();
             const std::optional<Frame> values = link.receive();
             ASSERT_TRUE(login && values);
             EXPECT_EQ(loginStatus(*login, headerOf(*login)), std::optional<std::uint8_t>(0));
             EXPECT_EQ(headerOf(*values).command, command::kGetValuesAnswer);
             EXPECT_EQ(link.reads().size(), 1U) << "the two answers came in separate writes";
         }},
        {"strayAnswer",
         [&](ToolLink& link) {
             // Sent directly because hello() would take the first frame, here the stray one, as
             // its answer.
             const std::uint32_t sequence = link.send(buildHello(kAddress, false, "").value());
             const std::optional<Frame> stray = link.receive();
             const std::optional<Frame> real = link.receive();
             ASSERT_TRUE(stray && real);
             EXPECT_EQ(headerOf(*stray).command, command::kHelloAnswer);
             EXPECT_NE(headerOf(*stray).sequence, sequence);
             EXPECT_EQ(headerOf(*real).sequence, sequence);
         }},
        {"wrongSequence",
         [&](ToolLink& link) {
             EXPECT_EQ(link.logIn(admin).second, std::optional<std::uint8_t>(0));
             const std::uint32_t sequence = link.send(buildLocate(kAddress, true));
             const std::optional<Frame> answer = link.receive();
             ASSERT_TRUE(answer.has_value());
             // logIn() does not compare sequence numbers, so a shifted one only shows here, where
             // it must be exactly 1000 ahead.
             EXPECT_EQ(headerOf(*answer).sequence, sequence + 1000);
         }},
        {"noAnswer",
         [&](ToolLink& link) {
             const std::string challenge = link.hello(admin);
             ASSERT_FALSE(challenge.empty());
             link.send(link.login(admin, challenge));
             // The hello behind the login makes the silence visible without waiting for a timeout:
             // if its answer comes first, the login got none.
             const std::uint32_t second = link.send(buildHello(kAddress, false, "").value());
             const std::optional<Frame> next = link.receive();
             ASSERT_TRUE(next.has_value());
             EXPECT_EQ(headerOf(*next).command, command::kHelloAnswer) << "the login was answered";
             EXPECT_EQ(headerOf(*next).sequence, second);
         }},
    };
    std::vector<std::string> extras;
    // Turns the name into a configuration member, for example "misbehave":["noAnswer"].
    for (const Case& c : cases) extras.push_back(std::string(R"("misbehave":[")") + c.misbehave + "\"]");
    if (!bringUp(extras)) return;

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].misbehave);
        const auto link = connect(deviceIp(i));
        // A failed ASSERT inside a check leaves only that lambda, so the remaining devices are
        // still tested.
        cases[i].check(*link);
    }
}

TEST_F(DevsimCommandTest, ManyDevicesAreServedAtOnceEachByItsOwnAddress) {
    constexpr int kDevices = 500;
    TestNetwork::Layout layout;
    // Both sides sit in the same /16, which also covers all device addresses.
    layout.toolAddresses = {"198.18.0.1/16"};
    layout.simAddresses = {"198.18.0.2/16"};
    std::vector<std::string> ips;
    for (int i = 0; i < kDevices; ++i) {
        // Blocks of 250 keep the last octet between 1 and 250: i = 249 gives 2.250, i = 250 gives
        // 3.1 and i = 499 gives 3.250.
        ips.push_back("198.18." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250));
        layout.simAddresses.push_back(ips.back() + "/32");
    }
    // The generated fleet numbers its addresses straight on, so it is given per block of 250.
    const std::string config = R"({"generate":[
        {"count":250,"ipStart":"198.18.2.1","macPrefix":"02:5A:00"},
        {"count":250,"ipStart":"198.18.3.1","macPrefix":"02:5A:01"}]})";
    if (!bringUp(layout, config)) return;

    const auto links = connectAll(ips, false);
    ASSERT_EQ(links.size(), ips.size());
    // Each step goes out on every connection before any answer is read, so all are open and
    // busy together.
    std::vector<std::string> challenges;
    for (const auto& link : links) link->send(buildHello(kAddress, false, "").value());
    // Answers are read one link after the other; those of later links wait in their socket buffers
    // meanwhile.
    for (const auto& link : links) {
        const std::optional<Frame> answer = link->receive();
        ASSERT_TRUE(answer.has_value());
        challenges.push_back(challengeText(*answer, headerOf(*answer), false));
    }
    // Each link has to use the challenge from its own connection, so `challenges` is filled in the
    // order of `links`.
    for (std::size_t i = 0; i < links.size(); ++i) links[i]->send(links[i]->login({}, challenges[i]));
    for (const auto& link : links) {
        const std::optional<Frame> answer = link->receive();
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(loginStatus(*answer, headerOf(*answer)), std::optional<std::uint8_t>(0));
    }
    for (const auto& link : links) {
        link->send(buildGetValues(kAddress, std::vector<QueryPair>{{"netDev1", "ipv4Addr"}}).value());
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
        const std::optional<Frame> answer = links[i]->receive();
        ASSERT_TRUE(answer.has_value());
        const std::vector<ValueItem> items = parseValueList(*answer, headerOf(*answer));
        ASSERT_EQ(items.size(), 1U);
        // The frames carry the same kAddress on every connection and the simulator is a single
        // one, so only the address connected to can tell it which device to answer for.
        EXPECT_EQ(items[0].value, ips[i]);
    }
}

}  // namespace
}  // namespace nimbrel::test

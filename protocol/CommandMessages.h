#pragma once
// The TCP command messages: the requests the tool builds and the answers it reads, and the other
// way round for the simulated device. Pure functions over whole frames (network order); sockets,
// queueing, sequence numbers and the device record are the caller's business.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/FrameHeader.h"
#include "protocol/Md5.h"

namespace nimbrel {

/// The TCP port a device serves the command protocol on.
inline constexpr std::uint16_t kCommandPort = 5801;

/// A login a device accepts as shipped; the tool's two default logins start out as these.
struct ShippedLogin {
    std::string_view user;
    std::string_view password;
};
inline constexpr ShippedLogin kFirstShippedLogin{"admin", "zelt"};
inline constexpr ShippedLogin kSecondShippedLogin{"admin", "lusk"};

namespace command {
inline constexpr std::uint16_t kHello = 10, kHelloAnswer = 11, kLogin = 12, kLoginAnswer = 13,
                               kGetValues = 20, kGetValuesAnswer = 21, kGetInterfaceInfo = 24,
                               kInterfaceInfoAnswer = 25, kSetValues = 30, kSetValuesAnswer = 31,
                               kLocate = 40, kLocateAnswer = 41, kStartUpgrade = 50, kUpgradeStartAnswer = 51,
                               kQueryReceivedSize = 52, kReceivedSizeAnswer = 53, kCommitFirmware = 54,
                               kCommitAnswer = 55, kQueryUpgradeProgress = 56, kUpgradeProgressAnswer = 57,
                               kReboot = 100, kRebootAnswer = 101;
}  // namespace command

/// Command groups. Only group 0 goes out without a login of its own.
namespace command_group {
inline constexpr std::uint16_t kLogin = 0, kInfo = 2, kConfig = 3, kSystem = 4;
}  // namespace command_group

/// Frame kinds. The kind also picks the cipher key: below 5 the built-in one, from 5 the login key.
namespace frame_kind {
inline constexpr std::uint8_t kHello = 2, kAnswer = 3, kQuery = 5, kChange = 6;
/// Received kinds besides kAnswer: kind 8 answers through the answer table as well; kind 4 gets the
/// default handling but does not free the connection for the next command.
inline constexpr std::uint8_t kTableAnswer = 8, kHoldingNotice = 4;
}  // namespace frame_kind

inline constexpr std::uint16_t kPlainFrameFlags = 1;
/// Flags bit of a hello that carries the login user name.
inline constexpr std::uint16_t kUserNameHelloBit = capability::kUserNameLogin;

/// Get-values and set-values frames must fit the device's receive buffer.
inline constexpr std::size_t kMaxValuesFrame = 1024;
inline constexpr std::size_t kMaxHelloUser = 256;
inline constexpr std::size_t kHelloChallengeTextSize = 32;
/// The most an answer can carry: `sectionLength` (payload + 6) is a 16-bit field.
inline constexpr std::size_t kMaxAnswerPayload = 0xffff - 6;

/// Addresses of a request: `sender` is the device record's hostMac, `receiver` its deviceMac.
struct FrameAddress {
    MacAddress sender{};
    MacAddress receiver{};
};

struct QueryPair {
    std::string section, key;
    bool operator==(const QueryPair&) const = default;
};

struct SetInfoPair {
    std::string section, key, value;
    bool operator==(const SetInfoPair&) const = default;
};

/// A whole frame in network order.
using Frame = std::vector<std::uint8_t>;

/// Appends a 16-bit length and the bytes of `text`. Lengths above 0xffff do not fit; the builders
/// refuse such frames by their total size.
void appendPrefixedText(Frame& out, std::string_view text);

// ---- Tool side: requests (sequence 0; the client stamps its own) ----

/// Nothing when `user` is longer than kMaxHelloUser bytes.
std::optional<Frame> buildHello(const FrameAddress& address, bool userNameLogin, std::string_view user);
Frame buildLogin(const FrameAddress& address, const Md5Digest& digest);
/// Nothing when the frame would exceed kMaxValuesFrame bytes.
std::optional<Frame> buildGetValues(const FrameAddress& address, std::span<const QueryPair> pairs);
Frame buildGetInterfaceInfo(const FrameAddress& address);
/// Nothing when the frame would exceed kMaxValuesFrame bytes.
std::optional<Frame> buildSetValues(const FrameAddress& address, std::span<const SetInfoPair> pairs);
Frame buildLocate(const FrameAddress& address, bool on);
Frame buildStartUpgrade(const FrameAddress& address, std::uint32_t imageSize);
Frame buildQueryReceivedSize(const FrameAddress& address);
Frame buildCommitFirmware(const FrameAddress& address);
Frame buildQueryUpgradeProgress(const FrameAddress& address);
Frame buildReboot(const FrameAddress& address);

/// The basic-information list, in the order the device expects it.
const std::vector<QueryPair>& basicInfoPairs();

// ---- Tool side: answers ----
// `frame` is one whole received frame (network order) and `header` its host-order header. The
// payload is the `payloadLength` bytes after the header, cut at the frame's end: an enciphered
// frame keeps its padding section behind the payload, and that must not be read as values.

/// The login challenge as text: with user-name login the 32-byte text up to its first NUL, else
/// the 32-bit number as signed decimal. A short payload gives what is there, or "0".
std::string challengeText(std::span<const std::uint8_t> frame, const FrameHeader& header, bool userNameLogin);
std::optional<std::uint8_t> loginStatus(std::span<const std::uint8_t> frame, const FrameHeader& header);

/// One item of a get-values or set-values answer. An absent text was either not read or had
/// length 0; the device cannot tell those apart on the wire either.
struct ValueItem {
    std::string section;
    std::optional<std::string> key, value, error;
    bool operator==(const ValueItem&) const = default;
};

/// Answers 21 and 31: a running count from `payloadLength`; a zero-length text is no text; a text
/// longer than what remains stops the whole list; an item without a key ends there, and the next
/// item starts right after the key's length bytes. An item cut by the stop is kept with the texts
/// read before it (dropped when the stop hit its section). Apply a value only when the item has a
/// key, as an item without one names nothing.
std::vector<ValueItem> parseValueList(std::span<const std::uint8_t> frame, const FrameHeader& header);

struct UpgradeStartAnswer {
    std::uint8_t mode = 0;
    std::uint16_t port = 0;
    std::uint16_t status = 0;  // 0 = accepted
    bool operator==(const UpgradeStartAnswer&) const = default;
};

std::optional<UpgradeStartAnswer> parseUpgradeStartAnswer(std::span<const std::uint8_t> frame,
                                                          const FrameHeader& header);
std::optional<std::uint32_t> parseReceivedSize(std::span<const std::uint8_t> frame,
                                               const FrameHeader& header);
std::optional<std::uint16_t> parseCommitCode(std::span<const std::uint8_t> frame, const FrameHeader& header);
std::optional<std::uint16_t> parseUpgradeProgress(std::span<const std::uint8_t> frame,
                                                  const FrameHeader& header);
std::optional<std::uint16_t> parseRebootStatus(std::span<const std::uint8_t> frame,
                                               const FrameHeader& header);

// ---- Device side: requests ----

/// The user name of a hello whose flags carry kUserNameHelloBit, "" for any other hello. Nothing
/// when the name is longer than kMaxHelloUser or cut by the frame's end.
std::optional<std::string> parseHelloUser(std::span<const std::uint8_t> frame, const FrameHeader& header);
std::optional<Md5Digest> parseLoginDigest(std::span<const std::uint8_t> frame, const FrameHeader& header);
/// The complete pairs (triples) of the payload, up to `itemCount`; a cut one ends the list.
std::vector<QueryPair> parseGetValuesRequest(std::span<const std::uint8_t> frame, const FrameHeader& header);
std::vector<SetInfoPair> parseSetValuesRequest(std::span<const std::uint8_t> frame,
                                               const FrameHeader& header);
/// true = start signalling, false = stop; nothing for any other byte or no byte.
std::optional<bool> parseLocateRequest(std::span<const std::uint8_t> frame, const FrameHeader& header);
std::optional<std::uint32_t> parseStartUpgradeRequest(std::span<const std::uint8_t> frame,
                                                      const FrameHeader& header);

// ---- Device side: answers ----
// The answer to a request has command + 1, the same group, kind 3, the request's sequence and
// the two addresses swapped.

/// Nothing when `payload` exceeds kMaxAnswerPayload.
std::optional<Frame> buildAnswer(const FrameHeader& request, std::span<const std::uint8_t> payload,
                                 std::uint16_t itemCount);
/// With user-name login `challengeTextSlot` fills the 32-byte slot (cut to 32, zero-padded);
/// otherwise `challengeNumber` is sent.
Frame buildHelloAnswer(const FrameHeader& request, bool userNameLogin, std::string_view challengeTextSlot,
                       std::uint32_t challengeNumber);
Frame buildLoginAnswer(const FrameHeader& request, std::uint8_t status);
/// Answer 21 or 31, after the request's command. Absent and empty texts are both sent with length
/// 0; an item without a key is sent as its section and the empty key only, as the reader expects.
/// Nothing when the payload would not fit.
std::optional<Frame> buildValuesAnswer(const FrameHeader& request, std::span<const ValueItem> items);
Frame buildLocateAnswer(const FrameHeader& request, std::uint16_t status = 0);
Frame buildUpgradeStartAnswer(const FrameHeader& request, const UpgradeStartAnswer& answer);
Frame buildReceivedSizeAnswer(const FrameHeader& request, std::uint32_t receivedSize);
Frame buildCommitAnswer(const FrameHeader& request, std::uint16_t code);
Frame buildUpgradeProgressAnswer(const FrameHeader& request, std::uint16_t percent);
Frame buildRebootAnswer(const FrameHeader& request, std::uint16_t status);

}  // namespace nimbrel

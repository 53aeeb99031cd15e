#pragma once
// One record per discovered device. Created, refreshed and destroyed by the search manager only;
// every other holder keeps a non-owning pointer valid until the next search clears the registries.

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/Settings.h"
#include "platform/CountedLock.h"
#include "protocol/FrameHeader.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel {

/// Capability bits of a device's flags word.
namespace capability {
inline constexpr std::uint16_t kInterfaceDescription = 0x2;
inline constexpr std::uint16_t kUserNameLogin = 0x4;
inline constexpr std::uint16_t kCipher = 0x10;
inline constexpr std::uint16_t kWebCookieByRequest = 0x800;
}  // namespace capability

inline constexpr std::string_view kDefaultInterfaceName = "br0";

/// Captions of the list columns that discovery fills.
namespace column {
inline constexpr std::string_view kModelName = "Model name";
inline constexpr std::string_view kIpAddress = "IP address";
inline constexpr std::string_view kSubnetMask = "Subnet mask";
inline constexpr std::string_view kFirmwareVersion = "Firmware version";
inline constexpr std::string_view kDeviceMac = "Device MAC address";
inline constexpr std::string_view kProtocolVersion = "Protocol version";
}  // namespace column

enum class LoginState : std::uint8_t { NotYet = 0, LoggedIn = 1, Failed = 2, AnswerTimeout = 3 };
enum class ConnState : std::uint8_t { None = 0, Connecting = 1, Connected = 2, ConnectFailed = 255 };
/// Which login entry `loginUser`/`loginPassword` came from.
enum class CredentialSource : std::uint8_t { FirstDefault = 0, SecondDefault = 1, DeviceEntry = 2 };

class ZrnDevice {
public:
    explicit ZrnDevice(const Settings& settings);
    virtual ~ZrnDevice();

    ZrnDevice(const ZrnDevice&) = delete;
    ZrnDevice& operator=(const ZrnDevice&) = delete;

    /// Applies one accepted discovery answer. `payload` is everything after the 46-byte header;
    /// no slot is read past its end.
    void fillFromAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header);

    bool hasCapability(std::uint16_t bit) const { return (capabilityFlags.load() & bit) != 0; }

    void lockInfo() { infoLock.lock(); }
    void unlockInfo() { infoLock.unlock(); }
    void lockValues() { valuesLock.lock(); }
    void unlockValues() { valuesLock.unlock(); }

    /// A copy of `info` taken under its lock.
    std::map<std::string, std::string> infoSnapshot();
    /// One `info` cell, empty when absent.
    std::string infoText(const std::string& caption);

    // Identity and addresses. Written by discovery under the search manager's registry lock.
    std::string modelName;
    std::string ipAddress;
    std::string macText;
    std::string subnetMask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string hostIp;
    std::string firmwareVersion;
    std::string interfaceName;
    MacAddress deviceMac{};
    MacAddress hostMac{};
    std::array<long, 4> ipParts{};
    std::atomic<std::uint16_t> capabilityFlags{1};

    // Information maps.
    std::map<std::string, std::string> info;       // guarded by infoLock
    std::map<std::string, std::string> values;     // guarded by valuesLock
    std::map<std::string, std::string> setErrors;  // guarded by valuesLock

    // Login and state.
    std::atomic<bool> locked{true};
    std::string loginUser;
    std::string loginPassword;
    std::atomic<CredentialSource> credentialSource{CredentialSource::SecondDefault};
    std::atomic<LoginState> loginState{LoginState::NotYet};
    std::atomic<bool> infoReceived{false};

    // Connection.
    std::unique_ptr<PayloadCipher> cipher;
    int upgradeAnswerWait = 10;   // s
    int upgradeTotalWait = 500;   // s
    std::atomic<ConnState> connState{ConnState::None};
    std::atomic<std::uint8_t> connResult{0};

    // Firmware upgrade.
    std::atomic<std::int8_t> upgradeState{0};
    std::atomic<std::time_t> upgradeStartTime{0};
    std::atomic<std::uint8_t> fwTransferStarted{0};
    std::atomic<std::uint8_t> fwTransferMode{0};
    std::atomic<std::uint16_t> fwTransferPort{0};
    std::atomic<std::int32_t> fwReceivedSize{0};
    std::atomic<bool> fwCommitAnswered{false};
    std::atomic<std::int32_t> fwCommitCode{0};
    std::atomic<std::int32_t> fwProgress{0};
    std::atomic<std::int32_t> bytesSent{0};
    std::map<std::uint32_t, std::pair<std::uint16_t, std::time_t>> outstandingUpgradeCommands;  // pendingLock

    // Command bookkeeping.
    std::atomic<bool> includeUserInDigest{false};
    std::atomic<std::uint32_t> pendingInfoRequest{0};
    std::string pendingAddress;
    std::vector<std::uint32_t> jobSequences;

    // Diagnostics and web jobs.
    std::string diagState;
    int diagResultCount = 0;
    int diagFirstResult = 0;
    std::atomic<std::uint16_t> jobType{0};
    std::atomic<std::uint8_t> jobStatus{0};
    std::atomic<std::uint8_t> savedJobStatus{0};
    std::string webAnswer;
    std::string webLoginHash;
    std::string webLoginHashWithUser;
    bool webHashWithUser = false;
    std::string networkInfoText;
    std::string runningNetworkInfoText;
    std::atomic<bool> networkInfoDone{false};
    std::string lastErrorText;
    int lastErrorCode = 0;
    std::string tftpServer;

    // Locks (entry-counted: an unlock without a matching lock does nothing).
    CountedLock infoLock;
    CountedLock valuesLock;
    CountedLock sendLock;
    CountedLock pendingLock;
};

/// The four numbers of a dotted address, each read as a decimal number the way strtol reads it
/// (a part that is not a number reads 0; missing parts are 0).
std::array<long, 4> parseIpParts(const std::string& ip);

}  // namespace nimbrel

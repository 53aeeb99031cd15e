#pragma once
// One record per discovered device. Created, refreshed and destroyed by the search manager only;
// every other holder keeps a non-owning pointer valid until the next search clears the registries.

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/Settings.h"
#include "engine/TcpClient.h"
#include "platform/CountedLock.h"
#include "protocol/CommandMessages.h"
#include "protocol/FrameHeader.h"
#include "protocol/InterfaceInfo.h"
#include "protocol/PayloadCipher.h"

namespace nimbrel {

class DeviceTCPThread;
class SearchManager;
struct LoginPair;

/// New network settings for one device.
struct NetworkSettings {
    bool dhcp = false;
    std::string ipAddress;
    std::string netmask;
    std::string gateway;
    std::string primaryDns;
    std::string secondDns;
};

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
    /// `manager` is the search manager that owns the record (none in tests that need no paths,
    /// login table or settings).
    explicit ZrnDevice(const Settings& settings, SearchManager* manager = nullptr);
    virtual ~ZrnDevice();

    SearchManager* manager() const { return manager_; }

    /// The address as of now; safe from any thread.
    std::string currentIp() const;
    void setIpAddress(const std::string& ip);
    std::string currentHostIp() const;

    /// The login for the next attempt; safe from any thread.
    LoginPair login() const;
    void setLogin(const std::string& user, const std::string& password);

    // The command connection.
    bool ensureTcpClient();
    TcpClient* tcpClient() const { return tcpClient_.get(); }
    bool connectTcp(int seconds, bool keepOpen);
    void runTcpClient();
    /// Queues a command on the connection; 0 when no connection object could be made.
    std::uint32_t sendFrame(TcpCommand command, bool withHello);
    std::optional<CommandResult> getCommandResult(std::uint32_t sequence) const;
    void eraseCommandResult(std::uint32_t sequence);
    void stopTcpClient();
    /// Replaces the worker with a fresh one that connects at once.
    void startDeviceThread(bool keepOpen);
    void stopDeviceThread();
    DeviceTCPThread* tcpThread() const { return tcpThread_.get(); }
    FrameAddress frameAddress() const { return {hostMac, deviceMac}; }

    // Commands. Each queues its frame and returns the sequence number (0: nothing queued).
    TcpCommand buildHello() const;
    std::uint32_t sendHello();
    std::uint32_t queryBasicInfo(bool withHello);
    std::uint32_t queryInterfaceInfo();
    std::uint32_t setValues(const std::vector<SetInfoPair>& pairs);
    std::uint32_t setNetworkSettings(const NetworkSettings& settings);
    std::uint32_t enableDhcp();
    std::uint32_t locate(bool on, bool keepOpen);
    std::uint32_t reboot(bool keepOpen);
    std::uint32_t startUpgrade(std::uint32_t imageSize);
    std::uint32_t queryReceivedSize();
    std::uint32_t commitFirmware();
    std::uint32_t queryUpgradeProgress();
    void checkUpgradeTimeouts();
    bool isInterfaceInfoDone() const;

    /// The interface tree of the last interface-information answer, under `infoLock`.
    InterfaceInfo interfaceInfoSnapshot();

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
    std::atomic<CredentialSource> credentialSource{CredentialSource::SecondDefault};
    std::atomic<LoginState> loginState{LoginState::NotYet};
    std::atomic<bool> infoReceived{false};

    // Connection.
    std::unique_ptr<PayloadCipher> cipher;
    InterfaceInfo interfaceInfo;  // guarded by infoLock
    std::uint16_t commandPort = kCommandPort;  // another port only where a test stands in for the device
    int upgradeAnswerWait = 10;   // s
    int upgradeTotalWait = 500;   // s
    std::atomic<ConnState> connState{ConnState::None};
    std::atomic<std::uint8_t> connResult{0};

    // Firmware upgrade.
    std::atomic<int> upgradeState{0};  // 0..255: states below 128, failures from 128
    std::atomic<std::time_t> upgradeStartTime{0};
    std::atomic<std::uint8_t> fwTransferStarted{0};
    std::atomic<std::uint8_t> fwTransferMode{0};
    std::atomic<std::uint16_t> fwTransferPort{0};
    std::atomic<std::int32_t> fwReceivedSize{0};
    std::atomic<bool> fwCommitAnswered{false};
    std::atomic<std::int32_t> fwCommitCode{0};
    std::atomic<std::int32_t> fwProgress{0};
    std::atomic<std::int32_t> bytesSent{0};
    std::atomic<std::uint32_t> upgradeImageSize{0};
    std::map<std::uint32_t, std::pair<std::uint16_t, std::time_t>> outstandingUpgradeCommands;  // pendingLock

    // Command bookkeeping.
    std::atomic<bool> includeUserInDigest{false};
    std::atomic<std::uint32_t> pendingInfoRequest{0};
    std::string pendingAddress;
    std::vector<std::uint32_t> jobSequences;  // through the three calls below from other threads
    std::vector<std::uint32_t> jobSequencesSnapshot() const;
    void clearJobSequences();
    void addJobSequence(std::uint32_t sequence);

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

private:
    std::uint32_t queue(std::optional<std::vector<std::uint8_t>> frame, bool withHello);

    SearchManager* manager_;
    mutable std::mutex stateMutex_;  // guards ipAddress for other threads, and the login pair
    std::string loginUser_;
    std::string loginPassword_;
    std::unique_ptr<TcpClient> tcpClient_;
    std::unique_ptr<DeviceTCPThread> tcpThread_;
    // Workers asked to stop but perhaps still finishing; joined before the record goes.
    std::vector<std::unique_ptr<DeviceTCPThread>> retiredThreads_;
    std::mutex threadMutex_;
};

/// The four numbers of a dotted address, each read as a decimal number the way strtol reads it
/// (a part that is not a number reads 0; missing parts are 0).
std::array<long, 4> parseIpParts(const std::string& ip);

}  // namespace nimbrel

#pragma once
// One record per discovered device, shared between the search manager's registry and whoever works
// on the device at the moment (a job, a window, a sweep): nothing holds a record without holding a
// share of it. What discovery learns is one `DeviceIdentity` value, replaced whole and read as a
// copy; the command connection and the information maps belong to the record.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/DevicePtr.h"
#include "engine/device/InfoCells.h"
#include "engine/device/TcpClient.h"
#include "engine/device/UpgradeAnswers.h"
#include "engine/settings/Settings.h"
#include "platform/ChangeSignal.h"
#include "platform/ThreadAnnotations.h"
#include "protocol/CommandMessages.h"
#include "protocol/FrameHeader.h"
#include "protocol/InterfaceInfo.h"
#include "protocol/PayloadCipher.h"
#include "protocol/json/NetworkDescription.h"

namespace nimbrel {

class DeviceUpgrade;
class ConnectionLoop;
class DeviceHost;
struct LoginPair;

inline constexpr std::string_view kDefaultInterfaceName = "br0";

enum class LoginState : std::uint8_t { NotYet = 0, LoggedIn = 1, Failed = 2, AnswerTimeout = 3 };
enum class ConnState : std::uint8_t { None = 0, Connecting = 1, Connected = 2, ConnectFailed = 255 };
/// Which login entry the device's login came from.
enum class CredentialSource : std::uint8_t { FirstDefault = 0, SecondDefault = 1, DeviceEntry = 2 };

/// What a discovery answer says about a device.
struct DeviceIdentity {
    std::string modelName;
    std::string ipAddress;
    std::string macText;
    std::string subnetMask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string hostIp;  // the local address the device answered to
    std::string firmwareVersion;
    std::string interfaceName;
    MacAddress deviceMac{};
    MacAddress hostMac{};
    std::uint16_t capabilityFlags = 1;

    bool hasCapability(std::uint16_t bit) const { return (capabilityFlags & bit) != 0; }
    bool operator==(const DeviceIdentity&) const = default;
};

/// What the web jobs leave in a device record for the faces and for later jobs.
struct WebRecord {
    std::string lastErrorText;
    int lastErrorCode = 0;
    std::string diagState;
    int diagResultCount = 0;
    int diagFirstResult = 0;
    std::string networkInfoText;
    std::string runningNetworkInfoText;
    bool networkInfoDone = false;
};

class ZrnDevice {
  public:
    /// `manager` is the search manager whose registry holds the record (none in tests that need no
    /// paths, login table or settings).
    explicit ZrnDevice(const Settings& settings, DeviceHost* manager = nullptr);
    /// Closes the command connection on its loop and waits for that; never called with a registry
    /// lock held.
    ~ZrnDevice();

    ZrnDevice(const ZrnDevice&) = delete;
    ZrnDevice& operator=(const ZrnDevice&) = delete;

    DeviceHost* manager() const { return manager_; }
    /// Notified whenever a command result, the login or the connection of this device changes: the
    /// search manager's signal for managed records, so one waiter can watch many devices.
    ChangeSignal& changes() const { return *changes_; }

    // Identity.
    DeviceIdentity identity() const;
    void setIdentity(DeviceIdentity identity);
    /// Applies one accepted discovery answer. `payload` is everything after the 46-byte header;
    /// no slot is read past its end. True when the identity changed.
    bool fillFromAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header);
    /// The device's and the local adapter's hardware addresses, taken once when the record is made.
    void setHardwareAddresses(const MacAddress& device, const MacAddress& host);
    std::string currentIp() const;
    void setIpAddress(const std::string& ip);
    /// The device confirmed `ip` as its new address: the identity and the "IP address" cell take it,
    /// and the command connection follows at its next connect.
    void takeConfirmedAddress(const std::string& ip);
    std::string macText() const;
    bool hasCapability(std::uint16_t bit) const;
    FrameAddress frameAddress() const;

    /// The login for the next attempt.
    LoginPair login() const;
    void setLogin(const std::string& user, const std::string& password);

    // Information the device sent.
    std::map<std::string, std::string> infoSnapshot() const;
    /// One `info` cell, empty when absent.
    std::string infoText(const std::string& caption) const;
    std::map<std::string, std::string> valuesSnapshot() const;
    std::map<std::string, std::string> setErrorsSnapshot() const;
    InterfaceInfo interfaceInfoSnapshot() const;
    void storeValues(std::span<const ValueItem> items);
    /// Keeps the errors of a set-values answer; true when any key of this answer failed.
    bool storeSetErrors(std::span<const ValueItem> items);
    /// Takes an interface-information answer; true when it described no interface.
    bool storeInterfaceInfo(InterfaceInfoParse parsed);

    // The command connection.
    /// Made on first use: a record only ever listed holds no connection state.
    TcpClient& tcpClient();
    const TcpClient& tcpClient() const;
    PayloadCipher& cipher() { return *cipher_; }
    /// The loop that works the connection: the manager's, or the record's own without one.
    ConnectionLoop& connectionLoop();
    /// None for a record without a manager that never connected.
    ConnectionLoop* existingConnectionLoop() const;
    /// On the loop's thread, for a record about to go: closes the command connection there, so
    /// that the destructor need not wait for the loop.
    void closeOnLoop();
    /// Connects outside any attempt and waits for the outcome (at most `seconds`).
    bool connectTcp(int seconds, bool keepOpen, const std::stop_token& stop = {});
    /// Queues a command on the connection and returns its sequence number. A `watch` with a
    /// completion is for the connection loop's thread only; it hears the outcome there, once.
    std::uint32_t sendFrame(TcpCommand command, bool withHello, CommandWatch watch = {});
    std::optional<CommandResult> getCommandResult(std::uint32_t sequence) const;
    void eraseCommandResult(std::uint32_t sequence);
    /// Waits for the result of `sequence` until `deadline` or a stop request.
    std::optional<CommandResult> waitCommandResult(std::uint32_t sequence,
                                                   ChangeSignal::Clock::time_point deadline,
                                                   const std::stop_token& stop = {});
    void stopTcpClient();
    // Connection attempts, worked on the connection loop; no thread per device. The names are
    // those of the worker thread each device once had.
    /// Starts a fresh attempt that connects at once. A connection still open ends first; the
    /// commands it has not sent go on the new one.
    /// `settled`: as TcpClient::startAttempt has it.
    void startDeviceThread(bool keepOpen, std::function<void(bool connected)> settled = {});
    /// Cancels the attempt: its connection ends and the queued commands are dropped. Returns at
    /// once.
    void stopDeviceThread();
    bool hasDeviceThread() const;
    /// Cancels the attempt and waits until its connection is closed. Not for the window thread.
    void joinDeviceThread();
    /// Waits until the current attempt has passed its connect step; true when it has.
    bool waitAttempt(std::chrono::milliseconds limit, const std::stop_token& stop = {});
    /// The current attempt's connect failed.
    bool connectFailed() const;

    // Commands. Each queues its frame and returns the sequence number (0: nothing queued, and no
    // completion will come). A watch is as sendFrame takes it.
    TcpCommand buildHello() const;
    std::uint32_t sendHello();
    std::uint32_t queryBasicInfo(bool withHello);
    std::uint32_t queryInterfaceInfo(CommandWatch watch = {});
    std::uint32_t setValues(const std::vector<SetInfoPair>& pairs, CommandWatch watch = {});
    std::uint32_t locate(bool on, bool keepOpen, CommandWatch watch = {});
    std::uint32_t reboot(bool keepOpen, CommandWatch watch = {});
    std::uint32_t startUpgrade(std::uint32_t imageSize);
    std::uint32_t queryReceivedSize();
    std::uint32_t commitFirmware();
    std::uint32_t queryUpgradeProgress();

    /// The upgrade running on this device, linked by its session for the answer handlers' reports;
    /// none when no session holds the device.
    std::shared_ptr<UpgradeAnswers> upgradeAnswers() const;
    /// The same as its session made it, for code that sees the upgrade layer (where `Upgrade` is
    /// complete). DeviceUpgrade is the one kind of upgrade there is.
    template <class Upgrade = DeviceUpgrade>
    std::shared_ptr<Upgrade> upgrade() const {
        return std::static_pointer_cast<Upgrade>(upgradeAnswers());
    }
    void linkUpgrade(std::shared_ptr<UpgradeAnswers> upgrade);
    /// Drops the link if it still leads to `upgrade`.
    void unlinkUpgrade(const UpgradeAnswers* upgrade);
    bool isInterfaceInfoDone() const;

    // Web jobs.
    WebRecord webRecord() const;
    void updateWebRecord(const std::function<void(WebRecord&)>& change);
    void setLastError(const std::string& text, int code);

    /// The device's description of its interfaces: none without capability 0x2; parsed from the
    /// running network document on first use and kept for the record's life. A failed parse leaves
    /// none (the next call tries again) and keeps the reader's error text.
    std::shared_ptr<const NetworkDescription> interfaceModel();
    std::string interfaceModelError() const;

    // Single-word state, published with atomics.
    std::atomic<bool> locked{true};
    std::atomic<CredentialSource> credentialSource{CredentialSource::SecondDefault};
    std::atomic<LoginState> loginState{LoginState::NotYet};
    std::atomic<ConnState> connState{ConnState::None};
    std::atomic<std::uint8_t> connResult{0};
    std::atomic<bool> includeUserInDigest{false};
    std::atomic<std::uint32_t> pendingInfoRequest{0};

  private:
    std::uint32_t queue(std::optional<std::vector<std::uint8_t>> frame, bool withHello,
                        CommandWatch watch = {});

    DeviceHost* const manager_;
    std::unique_ptr<ChangeSignal> ownChanges_;  // for a record without a manager
    ChangeSignal* const changes_;
    const std::unique_ptr<PayloadCipher> cipher_;

    mutable Mutex identityMutex_;
    DeviceIdentity identity_ NIMBREL_GUARDED_BY(identityMutex_);
    std::string loginUser_ NIMBREL_GUARDED_BY(identityMutex_);
    std::string loginPassword_ NIMBREL_GUARDED_BY(identityMutex_);

    mutable Mutex webMutex_;
    std::unique_ptr<WebRecord> web_ NIMBREL_GUARDED_BY(webMutex_);  // made by the first web job

    mutable Mutex modelMutex_;
    std::shared_ptr<const NetworkDescription> interfaceModel_ NIMBREL_GUARDED_BY(modelMutex_);
    std::string interfaceModelError_ NIMBREL_GUARDED_BY(modelMutex_);

    mutable Mutex infoMutex_;
    InfoCells info_ NIMBREL_GUARDED_BY(infoMutex_);
    std::unique_ptr<InterfaceInfo> interfaceInfo_ NIMBREL_GUARDED_BY(infoMutex_);  // made by the first answer

    mutable Mutex valuesMutex_;
    std::map<std::string, std::string> values_ NIMBREL_GUARDED_BY(valuesMutex_);
    std::map<std::string, std::string> setErrors_ NIMBREL_GUARDED_BY(valuesMutex_);

    mutable Mutex upgradeMutex_;
    std::shared_ptr<UpgradeAnswers> upgrade_ NIMBREL_GUARDED_BY(upgradeMutex_);

    const std::uint16_t commandPort_;  // the port the connection is made with
    // Guards making the record's own loop and its connection, each on first use.
    mutable Mutex lazyMutex_;
    std::unique_ptr<ConnectionLoop> ownLoop_ NIMBREL_GUARDED_BY(lazyMutex_);
    // Published once made, so the paths that find none (a cancel, a result look-up) take no lock.
    std::atomic<TcpClient*> client_{nullptr};
    // Declared after everything the connection uses, so it goes first.
    std::unique_ptr<TcpClient> ownedClient_ NIMBREL_GUARDED_BY(lazyMutex_);
};

}  // namespace nimbrel

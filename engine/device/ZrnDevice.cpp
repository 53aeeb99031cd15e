#include "engine/device/ZrnDevice.h"

#include <algorithm>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/DeviceHost.h"
#include "engine/device/LoginTable.h"
#include "protocol/Discovery.h"

namespace nimbrel {

ZrnDevice::ZrnDevice(const Settings& settings, DeviceHost* manager)
    : manager_(manager),
      ownChanges_(manager ? nullptr : std::make_unique<ChangeSignal>()),
      changes_(manager ? &manager->deviceChanges() : ownChanges_.get()),
      cipher_(std::make_unique<PayloadCipher>(settings.keySeed)),
      loginUser_(settings.secondDefaultUser),
      loginPassword_(settings.secondDefaultPassword),
      commandPort_(manager ? manager->deviceCommandPort.load() : kCommandPort) {}

ZrnDevice::~ZrnDevice() {
    // Closed on the loop, before the client and the maps it uses go.
    if (TcpClient* client = client_.load(std::memory_order_acquire)) client->detach();
}

void ZrnDevice::closeOnLoop() {
    if (TcpClient* client = client_.load(std::memory_order_acquire)) client->detachOnLoop();
}

// The usual call takes no lock: the acquire load pairs with the release store below, so a thread
// that sees the pointer also sees a fully built client.
TcpClient& ZrnDevice::tcpClient() {
    if (TcpClient* client = client_.load(std::memory_order_acquire)) return *client;
    MutexLock lock(lazyMutex_);
    // Checked again under the lock, since another thread may have made the client between the load
    // above and taking the lock.
    if (!ownedClient_) {
        ownedClient_ = std::make_unique<TcpClient>(*this, std::string(), commandPort_);
        // Published only after construction. ownedClient_ keeps the ownership; client_ is a plain
        // pointer for lock-free readers.
        client_.store(ownedClient_.get(), std::memory_order_release);
    }
    return *ownedClient_;
}

const TcpClient& ZrnDevice::tcpClient() const {
    // Making the connection state on first use changes nothing a reader of the record can see.
    return const_cast<ZrnDevice*>(this)->tcpClient();
}

// Records of one manager share its loop. A record without a manager starts its own on the first
// call and keeps it.
ConnectionLoop& ZrnDevice::connectionLoop() {
    if (manager_ != nullptr) return manager_->connectionLoop();
    MutexLock lock(lazyMutex_);
    if (!ownLoop_) ownLoop_ = std::make_unique<ConnectionLoop>();
    return *ownLoop_;
}

// Unlike connectionLoop() this creates nothing: it returns null while a record without a manager
// has no loop yet.
ConnectionLoop* ZrnDevice::existingConnectionLoop() const {
    if (manager_ != nullptr) return &manager_->connectionLoop();
    MutexLock lock(lazyMutex_);
    return ownLoop_.get();
}

DeviceIdentity ZrnDevice::identity() const {
    MutexLock lock(identityMutex_);
    return identity_;
}

void ZrnDevice::setIdentity(DeviceIdentity identity) {
    MutexLock lock(identityMutex_);
    identity_ = std::move(identity);
}

std::string ZrnDevice::currentIp() const {
    MutexLock lock(identityMutex_);
    return identity_.ipAddress;
}

void ZrnDevice::setIpAddress(const std::string& ip) {
    MutexLock lock(identityMutex_);
    identity_.ipAddress = ip;
}

void ZrnDevice::takeConfirmedAddress(const std::string& ip) {
    setIpAddress(ip);
    {
        MutexLock lock(infoMutex_);
        info_.set(column::kIpAddress, ip);
    }
    changes().notify(this);
}

std::string ZrnDevice::macText() const {
    MutexLock lock(identityMutex_);
    return identity_.macText;
}

bool ZrnDevice::hasCapability(std::uint16_t bit) const {
    MutexLock lock(identityMutex_);
    return identity_.hasCapability(bit);
}

FrameAddress ZrnDevice::frameAddress() const {
    MutexLock lock(identityMutex_);
    return {identity_.hostMac, identity_.deviceMac};
}

// User and password are read under one lock, as setLogin() writes them, so a caller cannot get the
// user of one login with the password of another.
LoginPair ZrnDevice::login() const {
    MutexLock lock(identityMutex_);
    return {loginUser_, loginPassword_};
}

void ZrnDevice::setLogin(const std::string& user, const std::string& password) {
    MutexLock lock(identityMutex_);
    loginUser_ = user;
    loginPassword_ = password;
}

bool ZrnDevice::fillFromAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header) {
    using namespace answer_slot;
    auto text = [&](Slot slot) { return std::string(slotText(payload, slot.offset, slot.size)); };

    DeviceIdentity next;
    next.ipAddress = text(kIpAddress);
    if (next.ipAddress.empty()) next.ipAddress = "0.0.0.0";
    next.modelName = text(kModelName);
    next.macText = text(kMacText);
    next.subnetMask = text(kSubnetMask);
    next.firmwareVersion = text(kFirmwareVersion);
    next.hostIp = text(kHostIp);
    next.gateway = text(kGateway);
    next.dns1 = text(kDns1);
    next.dns2 = text(kDns2);
    next.capabilityFlags = header.flags;

    if (next.hasCapability(capability::kUserNameLogin) && payload.size() > kInterfaceName) {
        next.interfaceName = slotText(payload, kInterfaceName, payload.size() - kInterfaceName);
    }
    if (next.interfaceName.empty()) next.interfaceName = kDefaultInterfaceName;

    if (next.hasCapability(capability::kCipher)) {
        // A short payload leaves the missing bytes zero rather than reading past the datagram.
        std::array<std::uint8_t, kFirmwareVersionFieldSize> field{};
        if (payload.size() > kFirmwareVersion.offset) {
            const auto available = std::min(field.size(), payload.size() - kFirmwareVersion.offset);
            std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(kFirmwareVersion.offset), available,
                        field.begin());
        }
        next.firmwareVersion = cipher_->decipherFirmwareVersion(field);
    }

    {
        MutexLock lock(infoMutex_);
        info_.set(column::kModelName, next.modelName);
        info_.set(column::kIpAddress, next.ipAddress);
        info_.set(column::kSubnetMask, next.subnetMask);
        info_.set(column::kFirmwareVersion, next.firmwareVersion);
        info_.set(column::kDeviceMac, next.macText);
        info_.set(column::kProtocolVersion, std::to_string(next.capabilityFlags));
    }
    MutexLock lock(identityMutex_);
    // The hardware addresses are the ones the record was made with; a later answer's header
    // does not move them.
    next.deviceMac = identity_.deviceMac;
    next.hostMac = identity_.hostMac;
    if (next == identity_) return false;
    identity_ = std::move(next);
    return true;
}

void ZrnDevice::setHardwareAddresses(const MacAddress& device, const MacAddress& host) {
    MutexLock lock(identityMutex_);
    identity_.deviceMac = device;
    identity_.hostMac = host;
}

std::map<std::string, std::string> ZrnDevice::infoSnapshot() const {
    MutexLock lock(infoMutex_);
    return info_.all();
}

std::string ZrnDevice::infoText(const std::string& caption) const {
    MutexLock lock(infoMutex_);
    return info_.text(caption);
}

InterfaceInfo ZrnDevice::interfaceInfoSnapshot() const {
    MutexLock lock(infoMutex_);
    return interfaceInfo_ ? *interfaceInfo_ : InterfaceInfo{};
}

std::map<std::string, std::string> ZrnDevice::valuesSnapshot() const {
    MutexLock lock(valuesMutex_);
    return values_;
}

std::map<std::string, std::string> ZrnDevice::setErrorsSnapshot() const {
    MutexLock lock(valuesMutex_);
    return setErrors_;
}

// Merges the items into the values already held. Section and key form one map key, so section
// "netDev1" with key "dhcp" is stored as "netDev1|dhcp". An item lacking a key or a value is
// skipped and leaves an earlier value in place.
void ZrnDevice::storeValues(std::span<const ValueItem> items) {
    MutexLock lock(valuesMutex_);
    for (const ValueItem& item : items) {
        if (!item.key || !item.value) continue;
        values_[item.section + "|" + *item.key] = *item.value;
    }
}

// Adds or overwrites errors and removes none, so the map can hold entries from earlier answers.
// Whether this answer failed is told by the return value, not by the map.
bool ZrnDevice::storeSetErrors(std::span<const ValueItem> items) {
    MutexLock lock(valuesMutex_);
    // Any error in this answer fails it, also one for a key that failed before.
    bool failed = false;
    for (const ValueItem& item : items) {
        if (!item.key || !item.error || item.error->empty()) continue;
        setErrors_[item.section + "|" + *item.key] = *item.error;
        failed = true;
    }
    return failed;
}

bool ZrnDevice::storeInterfaceInfo(InterfaceInfoParse parsed) {
    MutexLock lock(infoMutex_);
    for (const InterfaceItem& item : parsed.itemsInOrder) {
        // The address discovery found stays; the device's own view of it may lag behind.
        if (item.label == column::kIpAddress && info_.contains(item.label)) continue;
        info_.set(item.label, item.value);
    }
    interfaceInfo_ = std::make_unique<InterfaceInfo>(std::move(parsed.info));
    return interfaceInfo_->interfaceNames.empty();
}

// ---- The command connection ----

bool ZrnDevice::connectTcp(int seconds, bool keepOpen, const std::stop_token& stop) {
    // The keep-open flag is set before the early return, so it also takes effect on a connection
    // that already exists.
    TcpClient& client = tcpClient();
    client.setKeepOpen(keepOpen);
    if (connState == ConnState::Connected) return true;
    return client.connect(seconds, stop);
}

std::uint32_t ZrnDevice::sendFrame(TcpCommand command, bool withHello, CommandWatch watch) {
    // The client queues a command and its hello under one lock of its own.
    return tcpClient().pushCommand(std::move(command), withHello, std::move(watch));
}

// Empty means either that no result has been stored under this number or that there is no client;
// looking does not create one.
std::optional<CommandResult> ZrnDevice::getCommandResult(std::uint32_t sequence) const {
    const TcpClient* client = client_.load(std::memory_order_acquire);
    return client ? client->getResult(sequence) : std::nullopt;
}

void ZrnDevice::eraseCommandResult(std::uint32_t sequence) {
    if (TcpClient* client = client_.load(std::memory_order_acquire)) client->eraseResult(sequence);
}

// Sleeps on the change signal instead of polling. The second lookup fetches the result itself and
// gives nullopt if the deadline or a stop request came first. The result stays stored until
// eraseCommandResult() is called.
std::optional<CommandResult> ZrnDevice::waitCommandResult(std::uint32_t sequence,
                                                          ChangeSignal::Clock::time_point deadline,
                                                          const std::stop_token& stop) {
    changes().waitUntil([&] { return getCommandResult(sequence).has_value(); }, deadline, stop);
    return getCommandResult(sequence);
}

void ZrnDevice::stopTcpClient() {
    // With no connection state yet there is no connection to stop.
    if (TcpClient* client = client_.load(std::memory_order_acquire)) client->setStop(true);
}

void ZrnDevice::startDeviceThread(bool keepOpen, std::function<void(bool connected)> settled) {
    tcpClient().startAttempt(keepOpen, std::move(settled));
}

void ZrnDevice::stopDeviceThread() {
    if (TcpClient* client = client_.load(std::memory_order_acquire)) client->cancelAttempt();
}

// stopDeviceThread() only cancels the attempt; this also waits until the connection is closed, and
// it needs the loop to be running to get there.
void ZrnDevice::joinDeviceThread() {
    if (TcpClient* client = client_.load(std::memory_order_acquire)) client->cancelAndWait();
}

bool ZrnDevice::hasDeviceThread() const {
    const TcpClient* client = client_.load(std::memory_order_acquire);
    return client != nullptr && client->attemptActive();
}

// The wait is over when there is no client, when the attempt was cancelled, or when it is past its
// connect and the pause after it. The end of the wait therefore does not prove a connection;
// connectFailed() tells about the connect.
bool ZrnDevice::waitAttempt(std::chrono::milliseconds limit, const std::stop_token& stop) {
    const auto attemptDone = [this] {
        const TcpClient* client = client_.load(std::memory_order_acquire);
        return client == nullptr || !client->attemptActive() || client->attemptDone();
    };
    return changes().waitUntil(attemptDone, ChangeSignal::Clock::now() + limit, stop);
}

bool ZrnDevice::connectFailed() const {
    const TcpClient* client = client_.load(std::memory_order_acquire);
    return client != nullptr && client->connectFailed();
}

std::uint32_t ZrnDevice::queue(std::optional<std::vector<std::uint8_t>> frame, bool withHello,
                               CommandWatch watch) {
    if (!frame) return 0;
    return sendFrame(TcpCommand{std::move(*frame), 0, false}, withHello, std::move(watch));
}

TcpCommand ZrnDevice::buildHello() const {
    const bool userNameLogin = hasCapability(capability::kUserNameLogin);
    // The namespace has to be spelled out, because inside the class the member buildHello() hides
    // the free function of the same name.
    auto frame = nimbrel::buildHello(frameAddress(), userNameLogin, login().user);
    // A user name too long for a hello goes without one; the device then refuses the login.
    if (!frame) frame = nimbrel::buildHello(frameAddress(), userNameLogin, std::string_view());
    return TcpCommand{std::move(*frame), 0, false};
}

// Passes false because the command is itself a hello and needs no second one ahead of it.
std::uint32_t ZrnDevice::sendHello() {
    return sendFrame(buildHello(), false);
}

std::uint32_t ZrnDevice::queryBasicInfo(bool withHello) {
    return queue(buildGetValues(frameAddress(), basicInfoPairs()), withHello);
}

std::uint32_t ZrnDevice::queryInterfaceInfo(CommandWatch watch) {
    const std::uint32_t sequence = queue(buildGetInterfaceInfo(frameAddress()), true, std::move(watch));
    pendingInfoRequest = sequence;
    return sequence;
}

std::uint32_t ZrnDevice::setValues(const std::vector<SetInfoPair>& pairs, CommandWatch watch) {
    return queue(buildSetValues(frameAddress(), pairs), true, std::move(watch));
}

std::uint32_t ZrnDevice::locate(bool on, bool keepOpen, CommandWatch watch) {
    const std::uint32_t sequence = queue(buildLocate(frameAddress(), on), true, std::move(watch));
    tcpClient().setKeepOpen(keepOpen);
    return sequence;
}

std::uint32_t ZrnDevice::reboot(bool keepOpen, CommandWatch watch) {
    const std::uint32_t sequence = queue(buildReboot(frameAddress()), true, std::move(watch));
    tcpClient().setKeepOpen(keepOpen);
    return sequence;
}

std::uint32_t ZrnDevice::startUpgrade(std::uint32_t imageSize) {
    return queue(buildStartUpgrade(frameAddress(), imageSize), true);
}

std::uint32_t ZrnDevice::queryReceivedSize() {
    return queue(buildQueryReceivedSize(frameAddress()), true);
}

std::uint32_t ZrnDevice::commitFirmware() {
    return queue(buildCommitFirmware(frameAddress()), true);
}

std::uint32_t ZrnDevice::queryUpgradeProgress() {
    return queue(buildQueryUpgradeProgress(frameAddress()), true);
}

std::shared_ptr<UpgradeAnswers> ZrnDevice::upgradeAnswers() const {
    MutexLock lock(upgradeMutex_);
    return upgrade_;
}

void ZrnDevice::linkUpgrade(std::shared_ptr<UpgradeAnswers> upgrade) {
    MutexLock lock(upgradeMutex_);
    upgrade_ = std::move(upgrade);
}

void ZrnDevice::unlinkUpgrade(const UpgradeAnswers* upgrade) {
    std::shared_ptr<UpgradeAnswers> dropped;  // released outside the lock
    MutexLock lock(upgradeMutex_);
    if (upgrade_.get() == upgrade) dropped = std::move(upgrade_);
}

// The request number is read once, so both tests concern the same request even if a new one starts
// in between. A failure result counts as done too.
bool ZrnDevice::isInterfaceInfoDone() const {
    const std::uint32_t sequence = pendingInfoRequest;
    return sequence == 0 || getCommandResult(sequence).has_value();
}

WebRecord ZrnDevice::webRecord() const {
    MutexLock guard(webMutex_);
    return web_ ? *web_ : WebRecord{};
}

// `change` runs with webMutex_ held, so it should only edit the record it is given and not call
// back into webRecord() or this method. The notification follows after the unlock, so woken
// readers can take the lock.
void ZrnDevice::updateWebRecord(const std::function<void(WebRecord&)>& change) {
    {
        MutexLock guard(webMutex_);
        if (!web_) web_ = std::make_unique<WebRecord>();
        change(*web_);
    }
    changes().notify(this);
}

// Text and code go in with one update, so a reader cannot see a new text beside an old code.
void ZrnDevice::setLastError(const std::string& text, int code) {
    updateWebRecord([&](WebRecord& web) {
        web.lastErrorText = text;
        web.lastErrorCode = code;
    });
}

// Parses the device's network description on demand and caches it. Null means the device lacks the
// capability, its document has not arrived, or the document did not parse.
std::shared_ptr<const NetworkDescription> ZrnDevice::interfaceModel() {
    if (!hasCapability(capability::kInterfaceDescription)) return nullptr;
    // Copied before modelMutex_ is taken, so webMutex_ and modelMutex_ are never held together
    // here.
    const std::string document = webRecord().runningNetworkInfoText;
    MutexLock guard(modelMutex_);
    // Once a parse has succeeded, its model is returned from then on without looking at the
    // document again. After a failed parse the cache is still null, so the next call tries again
    // with the text held at that time. An empty document records no error.
    if (interfaceModel_ || document.empty()) return interfaceModel_;
    std::string error;
    if (auto parsed = parseNetworkDescription(document, &error)) {
        interfaceModel_ = std::make_shared<const NetworkDescription>(std::move(*parsed));
        interfaceModelError_.clear();
    } else {
        interfaceModelError_ = std::move(error);
    }
    return interfaceModel_;
}

// Holds the message of the latest failed parse; empty before any parse and after a successful one.
std::string ZrnDevice::interfaceModelError() const {
    MutexLock guard(modelMutex_);
    return interfaceModelError_;
}

}  // namespace nimbrel

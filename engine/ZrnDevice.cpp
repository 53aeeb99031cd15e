/*
 * Keeps the record of one discovered device and turns requests on it into frames for its command
 * connection. A discovery answer fills the text fields, copies part of them into the `info` map
 * and makes sure a client object exists. Command methods build a frame and pass it through
 * `queue()` and `sendFrame()` to the client, which returns a sequence number; callers later poll
 * the result under that number. A worker thread drives the connection through `runTcpClient()`.
 * `stateMutex_` covers the address, the login and the job list, while `threadMutex_` covers
 * creation of the client and replacement of workers.
 */
#include "engine/ZrnDevice.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/DeviceTCPThread.h"
#include "engine/LoginTable.h"
#include "engine/SearchManager.h"
#include "protocol/Discovery.h"

namespace nimbrel {

// The login starts as the second default pair, which matches the initial `credentialSource`.
// Without a manager, `commandPort` keeps its default.
ZrnDevice::ZrnDevice(const Settings& settings, SearchManager* manager)
    : cipher(std::make_unique<PayloadCipher>(settings.keySeed)),
      manager_(manager),
      loginUser_(settings.secondDefaultUser),
      loginPassword_(settings.secondDefaultPassword) {
    if (manager_ != nullptr) commandPort = manager_->deviceCommandPort;
}

ZrnDevice::~ZrnDevice() {
    // The workers use the client and the record: stop and join them first.
    if (tcpClient_) {
        tcpClient_->setKeepOpen(false);
        tcpClient_->setStop(true);
    }
    // The workers are moved out under the lock but joined after it is released: `runTcpClient()`
    // takes `threadMutex_` through `ensureTcpClient()`, so joining with it held could block
    // forever.
    std::vector<std::unique_ptr<DeviceTCPThread>> workers;
    {
        std::lock_guard guard(threadMutex_);
        workers = std::move(retiredThreads_);
        if (tcpThread_) workers.push_back(std::move(tcpThread_));
    }
    for (auto& worker : workers) worker->requestTermination();
    workers.clear();
    tcpClient_.reset();
}

std::string ZrnDevice::currentIp() const {
    std::lock_guard guard(stateMutex_);
    return ipAddress;
}

// Text and numeric parts change under one lock, so they stay in step.
void ZrnDevice::setIpAddress(const std::string& ip) {
    std::lock_guard guard(stateMutex_);
    ipAddress = ip;
    ipParts = parseIpParts(ipAddress);
}

std::string ZrnDevice::currentHostIp() const {
    std::lock_guard guard(stateMutex_);
    return hostIp;
}

LoginPair ZrnDevice::login() const {
    std::lock_guard guard(stateMutex_);
    return {loginUser_, loginPassword_};
}

// Both halves change under one lock, so `login()` cannot return a new user with an old password.
void ZrnDevice::setLogin(const std::string& user, const std::string& password) {
    std::lock_guard guard(stateMutex_);
    loginUser_ = user;
    loginPassword_ = password;
}

void ZrnDevice::fillFromAnswer(std::span<const std::uint8_t> payload, const FrameHeader& header) {
    using namespace answer_slot;
    auto text = [&](Slot slot) { return std::string(slotText(payload, slot.offset, slot.size)); };

    std::string ip = text(kIpAddress);
    if (ip.empty()) ip = "0.0.0.0";
    setIpAddress(ip);
    modelName = text(kModelName);
    macText = text(kMacText);
    subnetMask = text(kSubnetMask);
    firmwareVersion = text(kFirmwareVersion);
    {
        std::lock_guard guard(stateMutex_);
        hostIp = text(kHostIp);
    }
    gateway = text(kGateway);
    dns1 = text(kDns1);
    dns2 = text(kDns2);


    // Must be stored before the `hasCapability()` calls below, which read this field.
    capabilityFlags = header.flags;

    interfaceName.clear();
    // The name has no fixed size and takes the rest of the payload. The size check also keeps the
    // unsigned subtraction from wrapping on a short payload.
    if (hasCapability(capability::kUserNameLogin) && payload.size() > kInterfaceName) {
        interfaceName = slotText(payload, kInterfaceName, payload.size() - kInterfaceName);
    }
    if (interfaceName.empty()) interfaceName = kDefaultInterfaceName;

    if (hasCapability(capability::kCipher)) {
        // A short payload leaves the missing bytes zero rather than reading past the datagram.
        std::array<std::uint8_t, kFirmwareVersionFieldSize> field{};
        if (payload.size() > kFirmwareVersion.offset) {
            // If the payload ends 5 bytes into the slot, `available` is 5 and only those bytes are
            // copied.
            const auto available = std::min(field.size(), payload.size() - kFirmwareVersion.offset);
            std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(kFirmwareVersion.offset), available,
                        field.begin());
        }
        firmwareVersion = cipher->decipherFirmwareVersion(field);
    }

    // Held to the end of the method, so `ensureTcpClient()` takes `threadMutex_` and then perhaps
    // `stateMutex_` inside it. Code holding either of those must not go on to take `infoLock`.
    std::lock_guard guard(infoLock);
    info[std::string(column::kModelName)] = modelName;
    info[std::string(column::kIpAddress)] = ipAddress;
    info[std::string(column::kSubnetMask)] = subnetMask;
    info[std::string(column::kFirmwareVersion)] = firmwareVersion;
    info[std::string(column::kDeviceMac)] = macText;
    // The whole flags word is shown in decimal: flags 0x14 appear as "20".
    info[std::string(column::kProtocolVersion)] = std::to_string(capabilityFlags.load());
    // Comes after the address is set, because a new client is built with it. On a refresh the
    // existing client is left as it is, with the address it already has.
    ensureTcpClient();
}

std::map<std::string, std::string> ZrnDevice::infoSnapshot() {
    std::lock_guard guard(infoLock);
    return info;
}

std::string ZrnDevice::infoText(const std::string& caption) {
    std::lock_guard guard(infoLock);
    const auto it = info.find(caption);
    return it == info.end() ? std::string() : it->second;
}

// "192.168.1" gives {192, 168, 1, 0} and "10..5" gives {10, 0, 5, 0}. Parts after the fourth are
// ignored, and values are not range-checked, so "300" stays 300.
std::array<long, 4> parseIpParts(const std::string& ip) {
    std::array<long, 4> parts{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < parts.size() && start <= ip.size(); ++i) {
        const std::size_t dot = ip.find('.', start);
        const std::string piece = ip.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        parts[i] = std::strtol(piece.c_str(), nullptr, 10);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace nimbrel

namespace nimbrel {

// Creates the client at most once, under `threadMutex_`. `currentIp()` locks `stateMutex_` inside
// that, so a caller must hold neither mutex.
bool ZrnDevice::ensureTcpClient() {
    std::lock_guard guard(threadMutex_);
    if (!tcpClient_) {
        tcpClient_ = std::make_unique<TcpClient>(*this, currentIp(), commandPort);
        tcpClient_->setStop(false);
        tcpClient_->setKeepOpen(false);
    }
    return true;
}

// Needs an existing client and does not create one. The keep-open choice is applied even when the
// connection is already up and no new connect is made.
bool ZrnDevice::connectTcp(int seconds, bool keepOpen) {
    TcpClient* client = tcpClient();
    if (client == nullptr) return false;
    client->setKeepOpen(keepOpen);
    if (connState == ConnState::Connected) return true;
    const bool connected = client->connect(seconds);
    // A failed connect sets 164 only over a state below 128, so a failure recorded earlier is
    // kept.
    if (!connected && upgradeState.load() < 128) upgradeState = 164;
    return connected;
}

void ZrnDevice::runTcpClient() {
    ensureTcpClient();
    tcpClient_->run();
}

std::uint32_t ZrnDevice::sendFrame(TcpCommand command, bool withHello) {
    std::lock_guard guard(sendLock);
    if (!ensureTcpClient()) return 0;
    return tcpClient_->pushCommand(std::move(command), withHello);
}

// An empty result means either that there is no client or that no outcome is stored yet; callers
// cannot tell these apart.
std::optional<CommandResult> ZrnDevice::getCommandResult(std::uint32_t sequence) const {
    const TcpClient* client = tcpClient();
    return client ? client->getResult(sequence) : std::nullopt;
}

void ZrnDevice::eraseCommandResult(std::uint32_t sequence) {
    if (TcpClient* client = tcpClient()) client->eraseResult(sequence);
}

void ZrnDevice::stopTcpClient() {
    if (TcpClient* client = tcpClient()) client->setStop(true);
}

// `stopDeviceThread()` locks `threadMutex_` itself and the mutex is not recursive, so the guard
// here is taken only after that call.
void ZrnDevice::startDeviceThread(bool keepOpen) {
    stopDeviceThread();
    auto worker = std::make_unique<DeviceTCPThread>(*this, keepOpen);
    worker->start();
    std::lock_guard guard(threadMutex_);
    // Workers that have finished since are joined here rather than piling up.
    std::erase_if(retiredThreads_, [](const auto& old) { return old->finished(); });
    tcpThread_ = std::move(worker);
}

void ZrnDevice::stopDeviceThread() {
    if (TcpClient* client = tcpClient()) {
        client->setKeepOpen(false);
        client->setStop(true);
    }
    std::lock_guard guard(threadMutex_);
    if (tcpThread_) {
        // Not joined here: a worker may sit in a connect for seconds, and callers include windows.
        tcpThread_->requestTermination();
        // The object is kept because the worker may still be running; it is destroyed by a later
        // start once finished, or with the record.
        retiredThreads_.push_back(std::move(tcpThread_));
    }
}

std::uint32_t ZrnDevice::queue(std::optional<std::vector<std::uint8_t>> frame, bool withHello) {
    // A builder that could not make a frame ends here as 0, the value callers test for "nothing
    // queued".
    if (!frame) return 0;
    return sendFrame(TcpCommand{std::move(*frame), 0, false}, withHello);
}

TcpCommand ZrnDevice::buildHello() const {
    const bool userNameLogin = hasCapability(capability::kUserNameLogin);
    // The `nimbrel::` prefix is needed: inside this method the plain name would find the member
    // instead of the free function.
    auto frame = nimbrel::buildHello(frameAddress(), userNameLogin, login().user);
    // A user name too long for a hello goes without one; the device then refuses the login.
    if (!frame) frame = nimbrel::buildHello(frameAddress(), userNameLogin, std::string_view());
    return TcpCommand{std::move(*frame), 0, false};
}

// No extra hello is asked for, since this command is itself one.
std::uint32_t ZrnDevice::sendHello() { return sendFrame(buildHello(), false); }

std::uint32_t ZrnDevice::queryBasicInfo(bool withHello) {
    return queue(buildGetValues(frameAddress(), basicInfoPairs()), withHello);
}

std::uint32_t ZrnDevice::queryInterfaceInfo() {
    const std::uint32_t sequence = queue(buildGetInterfaceInfo(frameAddress()), true);
    // Remembered so that `isInterfaceInfoDone()` can poll for this answer.
    pendingInfoRequest = sequence;
    return sequence;
}

std::uint32_t ZrnDevice::setValues(const std::vector<SetInfoPair>& pairs) {
    return queue(buildSetValues(frameAddress(), pairs), true);
}

// All pairs travel in one set-values command. With DHCP on, the address fields of `settings` are
// ignored.
std::uint32_t ZrnDevice::setNetworkSettings(const NetworkSettings& settings) {
    std::vector<SetInfoPair> pairs;
    if (settings.dhcp) {
        pairs.push_back({"netDev1", "dhcp", "ENABLE"});
    } else {
        pairs = {{"netDev1", "ipv4Addr", settings.ipAddress},  {"netDev1", "ipv4Mask", settings.netmask},
                 {"netDev1", "ipv4GateWay", settings.gateway}, {"netDev1", "ipv4dns1", settings.primaryDns},
                 {"netDev1", "ipv4dns2", settings.secondDns},  {"netDev1", "dhcp", "DISABLE"}};
    }
    const std::uint32_t sequence = setValues(pairs);
    // The expected address is noted only if the command was queued, so a failed build leaves the
    // previous value in place.
    if (sequence != 0) {
        std::lock_guard guard(stateMutex_);
        pendingAddress = settings.dhcp ? "DHCP" : settings.ipAddress;
    }
    return sequence;
}

std::uint32_t ZrnDevice::enableDhcp() {
    const std::uint32_t sequence = setValues({{"netDev1", "dhcp", "ENABLE"}});
    if (sequence != 0) {
        std::lock_guard guard(stateMutex_);
        pendingAddress = "DHCP";
    }
    return sequence;
}

std::uint32_t ZrnDevice::locate(bool on, bool keepOpen) {
    const std::uint32_t sequence = queue(buildLocate(frameAddress(), on), true);
    // Set after queueing, because queueing may create the client, and a new client starts with
    // keep-open off.
    if (TcpClient* client = tcpClient()) client->setKeepOpen(keepOpen);
    return sequence;
}

std::uint32_t ZrnDevice::reboot(bool keepOpen) {
    const std::uint32_t sequence = queue(buildReboot(frameAddress()), true);
    if (TcpClient* client = tcpClient()) client->setKeepOpen(keepOpen);
    return sequence;
}

std::uint32_t ZrnDevice::startUpgrade(std::uint32_t imageSize) {
    // The state and start time are written before the command is queued, so they cannot overwrite
    // anything the worker records once the answer arrives. `checkUpgradeTimeouts()` measures the
    // total wait from this start time.
    upgradeState = 2;
    fwTransferStarted = 0;
    upgradeStartTime = std::time(nullptr);
    upgradeImageSize = imageSize;
    return queue(buildStartUpgrade(frameAddress(), imageSize), true);
}

std::uint32_t ZrnDevice::queryReceivedSize() {
    const std::uint32_t sequence = queue(buildQueryReceivedSize(frameAddress()), true);
    std::lock_guard guard(pendingLock);
    // The command id is stored with the send time because `checkUpgradeTimeouts()` picks the
    // resulting state by it.
    if (sequence != 0) outstandingUpgradeCommands[sequence] = {command::kQueryReceivedSize, std::time(nullptr)};
    return sequence;
}

std::uint32_t ZrnDevice::commitFirmware() { return queue(buildCommitFirmware(frameAddress()), true); }

std::uint32_t ZrnDevice::queryUpgradeProgress() {
    const std::uint32_t sequence = queue(buildQueryUpgradeProgress(frameAddress()), true);
    std::lock_guard guard(pendingLock);
    if (sequence != 0) outstandingUpgradeCommands[sequence] = {command::kQueryUpgradeProgress, std::time(nullptr)};
    return sequence;
}

// Meant to be called repeatedly during an upgrade. With the default total wait of 500 s, a start
// at 1000 trips at 1501 and sets state 12, whatever the state was.
void ZrnDevice::checkUpgradeTimeouts() {
    std::lock_guard guard(pendingLock);
    const std::time_t now = std::time(nullptr);
    if (now - upgradeStartTime.load() > upgradeTotalWait) {
        upgradeState = 12;
        outstandingUpgradeCommands.clear();
        return;
    }
    for (auto it = outstandingUpgradeCommands.begin(); it != outstandingUpgradeCommands.end();) {
        const auto [commandId, sent] = it->second;
        // A stored result of any status counts as an answer, and it is looked for before the age
        // test, so a late answer seen here is still accepted.
        if (getCommandResult(it->first)) {
            eraseCommandResult(it->first);
            it = outstandingUpgradeCommands.erase(it);
            continue;
        }
        // With the default 10 s, a received-size query sent at 100 is overdue at 110: state 4
        // becomes 11, while state 5 stays. Either way one overdue query drops the whole table.
        if (now - sent >= upgradeAnswerWait) {
            if (commandId == command::kQueryReceivedSize && upgradeState.load() < 5) upgradeState = 11;
            if (commandId == command::kQueryUpgradeProgress && upgradeState.load() < 7) upgradeState = 12;
            outstandingUpgradeCommands.clear();
            return;
        }
        ++it;
    }
}

// Returns a copy, so the caller can walk it without holding the lock while other threads add
// numbers.
std::vector<std::uint32_t> ZrnDevice::jobSequencesSnapshot() const {
    std::lock_guard guard(stateMutex_);
    return jobSequences;
}

void ZrnDevice::clearJobSequences() {
    std::lock_guard guard(stateMutex_);
    jobSequences.clear();
}

void ZrnDevice::addJobSequence(std::uint32_t sequence) {
    std::lock_guard guard(stateMutex_);
    jobSequences.push_back(sequence);
}

// Also true when no request was queued (sequence 0). It tells only that an outcome exists, not
// that it was a success.
bool ZrnDevice::isInterfaceInfoDone() const {
    const std::uint32_t sequence = pendingInfoRequest;
    return sequence == 0 || getCommandResult(sequence).has_value();
}

InterfaceInfo ZrnDevice::interfaceInfoSnapshot() {
    std::lock_guard guard(infoLock);
    return interfaceInfo;
}

}  // namespace nimbrel

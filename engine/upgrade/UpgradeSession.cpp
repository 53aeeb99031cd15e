#include "engine/upgrade/UpgradeSession.h"

#include <algorithm>
#include <unordered_set>

#include "engine/upgrade/FWSend.h"
#include "engine/Messages.h"
#include "engine/upgrade/UpgradeState.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

using namespace upgrade_state;

std::chrono::milliseconds UpgradeSession::chunkPause(std::size_t registered) {
    const std::size_t ms = registered / 6 * 50;
    return std::chrono::milliseconds(std::clamp<std::size_t>(ms, 50, 200));
}

std::optional<std::string> UpgradeSession::statusText(int state, std::int64_t bytesSent,
                                                      std::uint32_t fileSize, int progress) {
    const auto text = [](int number) { return std::string(messageText(number)); };
    switch (state) {
        case kInitial:
            return text(msg::kUpgradeInitial);
        case kPleaseWait:
            return text(msg::kPleaseWait);
        case kStartQueued:
            return text(msg::kUpgradeInitialUpload);
        case kTransferStarted:
            return text(msg::kUpgradeReadyToUpload);
        case kTransferring:
            if (fileSize == 0) return std::nullopt;
            return "Transmit: " +
                   std::to_string(static_cast<int>(static_cast<double>(bytesSent) / fileSize * 100.0)) + "%";
        case kFileSent:
            return "Transmit: 100%";
        case kCommitting:
            return "Upgrading: " + std::to_string(progress) + "%";
        case kDone:
            return "OK";
        case kDisconnectedText:
            return text(msg::kDeviceDisconnected);
        case kFileNotFound:
            return text(msg::kFirmwareFileNotFound);
        case kTimeoutText:
            return text(msg::kUpgradeStateTimeout);
        case kUploadTimeout:
            return text(msg::kUploadTimeout);
        case kUpgradeTimeout:
            return text(msg::kUpgradeTimeout);
        case kStartRefused:
            return text(msg::kUploadDisabled);
        case kNotStarted:
            return "Not started";
        case kSkipped:
            return std::nullopt;  // the reason given with the skip
        case kCancelled:
            return "Cancelled";
        case kFileLengthError:
            return text(msg::kFileLengthFieldError);
        case kFileFormatError:
            return text(msg::kFileFormatError2106);
        case kFileFormatError2:
            return text(msg::kFileFormatError2107);
        case kVersionFieldError:
            return text(msg::kVersionFieldError);
        case kCollision:
            return text(msg::kCollisionError);
        case kUpgradeFailed:
            return text(msg::kFirmwareUpgradeFailed);
        case kNoTextChange:
            return std::nullopt;
        case kConnectionLost:
            return text(msg::kConnectionTerminated);
        case kTransferIncomplete:
            return text(msg::kTransferIncomplete);
        default:
            return "Unknown error";
    }
}

bool UpgradeSession::isActive(int state) {
    return state >= kInitial && state <= kCommitting;
}

bool UpgradeSession::isFailure(int state) {
    return !isActive(state) && state != kDone && state != kNotStarted && state != kSkipped && state != kCancelled;
}

namespace {

/// Ends that came before the device had the whole image and may go better a second time.
bool transient(int state) {
    switch (state) {
        case kDisconnectedText:
        case kTimeoutText:
        case kUploadTimeout:
        case kUpgradeTimeout:
        case kConnectionLost:
        case kTransferIncomplete:
        case kTransferSocketFailed:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool UpgradeSession::rebootAllowed(const std::vector<int>& states, const std::vector<bool>& checked) {
    bool anyDone = false;
    for (const int state : states) {
        if (state == kInitial || state == kPleaseWait || state == kTransferring || state == kCommitting)
            return false;
        anyDone = anyDone || state == kDone;
    }
    return anyDone && std::find(checked.begin(), checked.end(), true) != checked.end();
}

std::optional<std::string> UpgradeSession::refuseDuplicateAddresses(const Devices& devices) {
    std::unordered_set<std::string> seen;
    for (const DevicePtr& device : devices) {
        if (!seen.insert(device->currentIp()).second)
            return std::string(messageText(msg::kUpgradeDuplicateIps));
    }
    return std::nullopt;
}

UpgradeSession::UpgradeSession(SearchManager* manager, Devices devices, FirmwareFile file, UpgradeWaits waits)
    : manager_(manager), devices_(std::move(devices)), file_(std::move(file)), waits_(waits) {
    for (const DevicePtr& device : devices_) identities_.push_back(device->identity());
    shown_.assign(devices_.size(), std::string());
    transferTimes_.assign(devices_.size(), std::nullopt);
    attempts_.assign(devices_.size(), 0);
    retryAt_.assign(devices_.size(), std::nullopt);
    failedAs_.assign(devices_.size(), kInitial);
    skipped_.assign(devices_.size(), std::nullopt);
}

void UpgradeSession::skip(const DevicePtr& device, std::string why) {
    const auto at = std::find(devices_.begin(), devices_.end(), device);
    if (at != devices_.end()) skipped_[static_cast<std::size_t>(at - devices_.begin())] = std::move(why);
}

UpgradeSession::~UpgradeSession() {
    for (Transfer& transfer : transfers_) transfer.thread.request_stop();
    transfers_.clear();  // joins
}

std::chrono::milliseconds UpgradeSession::pause() const {
    return chunkPause(manager_ != nullptr ? manager_->deviceCount(SearchMode::Broadcast) : devices_.size());
}

void UpgradeSession::begin() {
    tickCount_ = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        ZrnDevice& device = *devices_[i];
        device.fwTransferStarted = 0;
        device.fwBytesSent = 0;
        if (skipped_[i]) {
            device.upgradeState = kSkipped;
            shown_[i] = *skipped_[i];
            continue;
        }
        device.setUpgradeWaits(waits_.answerWait, waits_.totalWait);
        device.upgradeState = kInitial;
    }
    startDevices(kMaxTransferring);
}

void UpgradeSession::leaveOutAll() {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        devices_[i]->upgradeState = skipped_[i] ? kSkipped : kNotStarted;
        if (skipped_[i]) shown_[i] = *skipped_[i];
    }
}

int UpgradeSession::retryFailed() {
    int again = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (!isFailure(devices_[i]->upgradeState.load())) continue;
        devices_[i]->stopDeviceThread();
        retryAt_[i].reset();
        transferTimes_[i].reset();
        devices_[i]->fwBytesSent = 0;
        devices_[i]->upgradeState = kInitial;
        ++again;
    }
    if (again > 0) startDevices(kMaxTransferring);
    return again;
}

bool UpgradeSession::transferRunning(std::size_t index) const {
    return std::any_of(transfers_.begin(), transfers_.end(),
                       [index](const Transfer& transfer) { return transfer.index == index; });
}

int UpgradeSession::failures() const {
    return static_cast<int>(std::count_if(devices_.begin(), devices_.end(), [](const DevicePtr& device) {
        return isFailure(device->upgradeState.load());
    }));
}

bool UpgradeSession::budgetSpent() const {
    return policy_.maxFailures > 0 && failures() >= policy_.maxFailures;
}

void UpgradeSession::leaveOutUnstarted() {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        int state = devices_[i]->upgradeState.load();
        if (state != kInitial && state != kPleaseWait) continue;
        // A device queued for a retry was contacted: it keeps the failure that queued it.
        const int to = attempts_[i] == 0 ? kNotStarted : failedAs_[i];
        if (devices_[i]->upgradeState.compare_exchange_strong(state, to)) retryAt_[i].reset();
    }
}

void UpgradeSession::scheduleRetry(std::size_t index, int state) {
    ZrnDevice& device = *devices_[index];
    // An image the device acknowledged whole is past the transfer: what failed after it is the
    // device's verdict, not the link's.
    const bool acknowledged = device.fwReceivedSize.load() >= 0 &&
                              static_cast<std::uint32_t>(device.fwReceivedSize.load()) == file_.size &&
                              file_.size > 0;
    if (!transient(state) || acknowledged || attempts_[index] > policy_.retries || budgetSpent()) return;
    if (!device.upgradeState.compare_exchange_strong(state, kPleaseWait)) return;
    device.stopDeviceThread();
    failedAs_[index] = state;
    retryAt_[index] = std::chrono::steady_clock::now() + policy_.retryPause;
}

void UpgradeSession::startDevices(int count) {
    if (budgetSpent()) return;
    int started = 0;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (started >= count) break;
        const DevicePtr& device = devices_[i];
        const int state = device->upgradeState.load();
        if (state != kInitial && state != kPleaseWait) continue;
        if (retryAt_[i] && now < *retryAt_[i]) continue;
        if (transferRunning(i)) continue;  // the last attempt's transfer is still winding down
        retryAt_[i].reset();
        ++attempts_[i];
        transferTimes_[i].reset();
        device->startUpgrade(file_.size);
        // One worker per start: it connects, logs in, sends the start and keeps the connection
        // for the size, commit and progress commands that follow.
        device->startDeviceThread(true);
        ++started;
    }
}

int UpgradeSession::startTransfers() {
    int started = 0;
    const auto pauseNow = pause();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const DevicePtr& device = devices_[i];
        std::uint8_t accepted = 1;
        if (!device->fwTransferStarted.compare_exchange_strong(accepted, 2)) continue;
        int queued = kStartQueued;
        if (!device->upgradeState.compare_exchange_strong(queued, kTransferStarted)) continue;
        auto outcome = std::make_shared<Outcome>();
        FWSend send(file_.path.string(), device->currentIp(), device->fwTransferPort.load(), pauseNow);
        auto run = [device, outcome, send](const std::stop_token& stop) {
            const auto start = std::chrono::steady_clock::now();
            if (send.run(*device, stop) == 0) {
                outcome->wholeFileMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count();
            }
            outcome->done = true;
        };
        transfers_.push_back(Transfer{i, outcome, std::jthread(std::move(run))});
        ++started;
    }
    return started;
}

void UpgradeSession::reapTransfers() {
    std::erase_if(transfers_, [this](const Transfer& transfer) {
        if (!transfer.outcome->done.load()) return false;
        if (const auto ms = transfer.outcome->wholeFileMs.load(); ms >= 0) {
            transferTimes_[transfer.index] = std::chrono::milliseconds(ms);
        }
        return true;
    });
}

bool UpgradeSession::tick() {
    startTransfers();
    reapTransfers();
    bool anyActive = false;
    int transferring = 0;
    const bool thirdTick = tickCount_ % 3 == 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        ZrnDevice& device = *devices_[i];
        // Devices not started yet have no start time to measure against.
        const int before = device.upgradeState.load();
        if (before >= kStartQueued && before <= kCommitting) device.checkUpgradeTimeouts();
        int state = device.upgradeState.load();
        switch (state) {
            case kInitial:
            case kPleaseWait:
                anyActive = true;
                break;
            case kStartQueued:
                anyActive = true;
                ++transferring;
                break;
            case kTransferStarted:
                if (device.connState.load() == ConnState::Connected) {
                    anyActive = true;
                    ++transferring;
                } else {
                    device.upgradeState.compare_exchange_strong(state, kConnectionLost);
                }
                break;
            case kTransferring:
                anyActive = true;
                ++transferring;
                break;
            case kFileSent:
                if (thirdTick) device.queryReceivedSize();
                anyActive = true;
                break;
            case kCommitting:
                // Asked every round, so the percentage moves as the device writes.
                if (device.fwProgress.load() == 100) {
                    device.upgradeState.compare_exchange_strong(state, kDone);
                } else {
                    device.queryUpgradeProgress();
                }
                anyActive = true;
                break;
            case kDone:
                // Its connection is no longer needed; a reboot job starts a fresh one.
                if (device.hasDeviceThread()) device.stopDeviceThread();
                break;
            default:
                if (isFailure(state)) {
                    scheduleRetry(i, state);
                    anyActive = anyActive || isActive(device.upgradeState.load());
                }
                break;
        }
        const int now = device.upgradeState.load();
        if (auto text = statusText(now, device.fwBytesSent.load(), file_.size, device.fwProgress.load())) {
            shown_[i] = std::move(*text);
        }
    }
    if (budgetSpent()) {
        leaveOutUnstarted();
        anyActive = this->anyActive();
    }
    if (transferring < kMaxTransferring) startDevices(kMaxTransferring - transferring);
    if (anyActive) ++tickCount_;
    return anyActive;
}

bool UpgradeSession::anyActive() const {
    return std::any_of(devices_.begin(), devices_.end(),
                       [](const DevicePtr& device) { return isActive(device->upgradeState.load()); });
}

std::vector<UpgradeSession::Row> UpgradeSession::rows() {
    reapTransfers();
    std::vector<Row> rows;
    rows.reserve(devices_.size());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const ZrnDevice& device = *devices_[i];
        Row row{devices_[i],
                identities_[i].modelName,
                identities_[i].ipAddress,
                identities_[i].macText,
                device.upgradeState.load(),
                {},
                device.fwBytesSent.load(),
                transferTimes_[i],
                attempts_[i],
                identities_[i].firmwareVersion};
        if (auto text = statusText(row.state, row.bytesSent, file_.size, device.fwProgress.load())) {
            shown_[i] = std::move(*text);
        }
        row.status = shown_[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

void UpgradeSession::cancelDevices(bool keepWriting) {
    for (const DevicePtr& device : devices_) {
        int state = device->upgradeState.load();
        while (isActive(state) && !(keepWriting && state == kCommitting) &&
               !device->upgradeState.compare_exchange_weak(state, kCancelled)) {
        }
        if (device->upgradeState.load() == kCancelled) device->stopDeviceThread();
    }
    for (Transfer& transfer : transfers_) {
        if (devices_[transfer.index]->upgradeState.load() == kCancelled) transfer.thread.request_stop();
    }
}

void UpgradeSession::cancel() {
    cancelDevices(false);
}

int UpgradeSession::cancelExceptWriting() {
    cancelDevices(true);
    return static_cast<int>(std::count_if(devices_.begin(), devices_.end(), [](const DevicePtr& device) {
        return device->upgradeState.load() == kCommitting;
    }));
}

}  // namespace nimbrel

#include "engine/upgrade/UpgradeSession.h"

#include <algorithm>
#include <unordered_set>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/upgrade/FWSend.h"

namespace nimbrel {

// The division drops its remainder before the multiplication, so the pause moves in steps of 50
// ms: 5 devices give 0, raised to 50, 17 give 100, and 30 give 250, cut to 200.
std::chrono::milliseconds UpgradeSession::chunkPause(std::size_t registered) {
    const std::size_t ms = registered / 6 * 50;
    return std::chrono::milliseconds(std::clamp<std::size_t>(ms, 50, 200));
}

// No value means that the text shown before stays, which is how a skip's reason or the last
// percentage survives.
std::optional<std::string> UpgradeSession::statusText(UpgradeState state, std::int64_t bytesSent,
                                                      std::uint32_t fileSize, int progress) {
    const auto text = [](int number) { return std::string(messageText(number)); };
    switch (state) {
        case UpgradeState::Initial:
            return text(msg::kUpgradeInitial);
        case UpgradeState::PleaseWait:
            return text(msg::kPleaseWait);
        case UpgradeState::StartQueued:
            return text(msg::kUpgradeInitialUpload);
        case UpgradeState::TransferStarted:
            return text(msg::kUpgradeReadyToUpload);
        case UpgradeState::Transferring:
            // Avoids a division by zero. The percentage below is cut, not rounded: 999 of 1000
            // bytes show 99%.
            if (fileSize == 0) return std::nullopt;
            return "Transmit: " +
                   std::to_string(static_cast<int>(static_cast<double>(bytesSent) / fileSize * 100.0)) + "%";
        case UpgradeState::FileSent:
            return "Transmit: 100%";
        case UpgradeState::Committing:
            return "Upgrading: " + std::to_string(progress) + "%";
        case UpgradeState::Done:
            return "OK";
        case UpgradeState::DisconnectedText:
            return text(msg::kDeviceDisconnected);
        case UpgradeState::FileNotFound:
            return text(msg::kFirmwareFileNotFound);
        case UpgradeState::TimeoutText:
            return text(msg::kUpgradeStateTimeout);
        case UpgradeState::UploadTimeout:
            return text(msg::kUploadTimeout);
        case UpgradeState::UpgradeTimeout:
            return text(msg::kUpgradeTimeout);
        case UpgradeState::StartRefused:
            return text(msg::kUploadDisabled);
        case UpgradeState::NotStarted:
            return "Not started";
        case UpgradeState::Skipped:
            return std::nullopt;  // the reason given with the skip
        case UpgradeState::Cancelled:
            return "Cancelled";
        case UpgradeState::FileLengthError:
            return text(msg::kFileLengthFieldError);
        case UpgradeState::FileFormatError:
            return text(msg::kFileFormatError2106);
        case UpgradeState::FileFormatError2:
            return text(msg::kFileFormatError2107);
        case UpgradeState::VersionFieldError:
            return text(msg::kVersionFieldError);
        case UpgradeState::Collision:
            return text(msg::kCollisionError);
        case UpgradeState::UpgradeFailed:
            return text(msg::kFirmwareUpgradeFailed);
        case UpgradeState::NoTextChange:
            return std::nullopt;
        case UpgradeState::ConnectionLost:
            return text(msg::kConnectionTerminated);
        case UpgradeState::TransferIncomplete:
            return text(msg::kTransferIncomplete);
        default:
            return "Unknown error";
    }
}

// Relies on the numeric order of the states: one added between `Initial` and `Committing` counts
// as active.
bool UpgradeSession::isActive(UpgradeState state) {
    return state >= UpgradeState::Initial && state <= UpgradeState::Committing;
}

// Defined by exclusion, so a new end state counts as a failure, and towards the failure budget,
// until it is named here.
bool UpgradeSession::isFailure(UpgradeState state) {
    return !isActive(state) && state != UpgradeState::Done && state != UpgradeState::NotStarted &&
           state != UpgradeState::Skipped && state != UpgradeState::Cancelled;
}

namespace {

/// Ends that came before the device had the whole image and may go better a second time.
bool transient(UpgradeState state) {
    switch (state) {
        case UpgradeState::DisconnectedText:
        case UpgradeState::TimeoutText:
        case UpgradeState::UploadTimeout:
        case UpgradeState::UpgradeTimeout:
        case UpgradeState::ConnectionLost:
        case UpgradeState::TransferIncomplete:
        case UpgradeState::TransferSocketFailed:
            return true;
        default:
            return false;
    }
}

}  // namespace

// One device still waiting, transferring or committing blocks the reboot for the whole list. Empty
// lists give false.
bool UpgradeSession::rebootAllowed(const std::vector<UpgradeState>& states,
                                   const std::vector<bool>& checked) {
    bool anyDone = false;
    for (const UpgradeState state : states) {
        if (state == UpgradeState::Initial || state == UpgradeState::PleaseWait ||
            state == UpgradeState::Transferring || state == UpgradeState::Committing)
            return false;
        anyDone = anyDone || state == UpgradeState::Done;
    }
    return anyDone && std::find(checked.begin(), checked.end(), true) != checked.end();
}

std::optional<std::string> UpgradeSession::refuseDuplicateAddresses(const Devices& devices) {
    std::unordered_set<std::string> seen;
    for (const DevicePtr& device : devices) {
        // `insert` reports false for an address already seen, so the first repeat refuses the
        // whole list.
        if (!seen.insert(device->currentIp()).second)
            return std::string(messageText(msg::kUpgradeDuplicateIps));
    }
    return std::nullopt;
}

namespace {

std::vector<std::shared_ptr<DeviceUpgrade>> makeUpgrades(std::size_t count, UpgradeWaits waits,
                                                         const std::function<void()>& onChange) {
    std::vector<std::shared_ptr<DeviceUpgrade>> upgrades;
    for (std::size_t i = 0; i < count; ++i) {
        upgrades.push_back(std::make_shared<DeviceUpgrade>(waits));
        upgrades.back()->setOnChange(onChange);
    }
    return upgrades;
}

}  // namespace

UpgradeSession::UpgradeSession(SearchManager* manager, Devices devices, FirmwareFile file, UpgradeWaits waits,
                               const std::function<void()>& onChange)
    : manager_(manager),
      devices_(std::move(devices)),
      file_(std::move(file)),
      upgrades_(makeUpgrades(devices_.size(), waits, onChange)) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        identities_.push_back(devices_[i]->identity());
        devices_[i]->linkUpgrade(upgrades_[i]);
    }
    shown_.assign(devices_.size(), std::string());
    shownState_.assign(devices_.size(), UpgradeState::Initial);
    withheld_.assign(devices_.size(), false);
    transferTimes_.assign(devices_.size(), std::nullopt);
    attempts_.assign(devices_.size(), 0);
    retryAt_.assign(devices_.size(), std::nullopt);
    failedAs_.assign(devices_.size(), UpgradeState::Initial);
    skipped_.assign(devices_.size(), std::nullopt);
}

// Only marks the device; `begin` or `leaveOutAll` turns the mark into a state, so it must be set
// before either. A device not in the session is ignored.
void UpgradeSession::skip(const DevicePtr& device, std::string why) {
    const auto at = std::find(devices_.begin(), devices_.end(), device);
    if (at != devices_.end()) skipped_[static_cast<std::size_t>(at - devices_.begin())] = std::move(why);
}

// All transfers are asked to stop before the first is waited for, so they wind down side by side
// and not one after another.
UpgradeSession::~UpgradeSession() {
    // The transfers hold the records and the upgrades by reference: they end before either goes.
    for (Transfer& transfer : transfers_) transfer.send->stop();
    for (Transfer& transfer : transfers_) transfer.send->stopAndWait();
    transfers_.clear();
    for (std::size_t i = 0; i < devices_.size(); ++i) devices_[i]->unlinkUpgrade(upgrades_[i].get());
}

std::chrono::milliseconds UpgradeSession::pause() const {
    // With a manager, all devices it counts in broadcast mode set the pause, not just those of
    // this session.
    return chunkPause(manager_ != nullptr ? manager_->deviceCount(SearchMode::Broadcast) : devices_.size());
}

void UpgradeSession::begin() {
    tickCount_ = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        upgrades_[i]->setBytesSent(0);
        if (skipped_[i]) {
            upgrades_[i]->setState(UpgradeState::Skipped);
            shown_[i] = *skipped_[i];
            shownState_[i] = UpgradeState::Skipped;
            continue;
        }
        upgrades_[i]->setState(UpgradeState::Initial);
    }
    startDevices(kMaxTransferring);
}

void UpgradeSession::leaveOutAll() {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        upgrades_[i]->setState(skipped_[i] ? UpgradeState::Skipped : UpgradeState::NotStarted);
        if (skipped_[i]) shown_[i] = *skipped_[i];
        shownState_[i] = upgrades_[i]->state();
    }
}

int UpgradeSession::retryFailed() {
    int again = 0;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (!isFailure(upgrades_[i]->state())) continue;
        devices_[i]->stopDeviceThread();
        retryAt_[i].reset();
        withheld_[i] = false;
        transferTimes_[i].reset();
        upgrades_[i]->setBytesSent(0);
        upgrades_[i]->setState(UpgradeState::Initial);
        ++again;
    }
    if (again > 0) startDevices(kMaxTransferring);
    return again;
}

// A transfer counts until `reapTransfers` removes it, even if its upgrade has already ended.
bool UpgradeSession::transferRunning(std::size_t index) const {
    return std::any_of(transfers_.begin(), transfers_.end(),
                       [index](const Transfer& transfer) { return transfer.index == index; });
}

// Looks at the present states only: a device queued for a retry is not a failure while it waits.
int UpgradeSession::failures() const {
    return static_cast<int>(std::count_if(upgrades_.begin(), upgrades_.end(),
                                          [](const auto& upgrade) { return isFailure(upgrade->state()); }));
}

bool UpgradeSession::budgetSpent() const {
    // A limit of 0 or less means no limit.
    return policy_.maxFailures > 0 && failures() >= policy_.maxFailures;
}

void UpgradeSession::leaveOutUnstarted() {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const UpgradeState state = upgrades_[i]->state();
        if (state != UpgradeState::Initial && state != UpgradeState::PleaseWait) continue;
        // A device queued for a retry was contacted: it keeps the failure that queued it.
        const UpgradeState to = attempts_[i] == 0 ? UpgradeState::NotStarted : failedAs_[i];
        if (upgrades_[i]->moveState(state, to)) {
            retryAt_[i].reset();
            withheld_[i] = attempts_[i] > 0;
        }
    }
}

void UpgradeSession::scheduleRetry(std::size_t index, UpgradeState state) {
    DeviceUpgrade& upgrade = *upgrades_[index];
    // An image the device acknowledged whole is past the transfer: what failed after it is the
    // device's verdict, not the link's.
    const bool acknowledged = file_.size > 0 && upgrade.receivedSize() == std::int64_t{file_.size};
    if (!transient(state) || acknowledged || attempts_[index] > policy_.retries) return;
    if (budgetSpent()) {
        withheld_[index] = true;
        return;
    }
    if (!upgrade.moveState(state, UpgradeState::PleaseWait)) return;
    devices_[index]->stopDeviceThread();
    failedAs_[index] = state;
    retryAt_[index] = now_() + policy_.retryPause;
}

void UpgradeSession::startDevices(int count) {
    if (budgetSpent()) return;
    int started = 0;
    const auto now = now_();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (started >= count) break;
        const DevicePtr& device = devices_[i];
        const UpgradeState state = upgrades_[i]->state();
        if (state != UpgradeState::Initial && state != UpgradeState::PleaseWait) continue;
        if (retryAt_[i] && now < *retryAt_[i]) continue;
        if (transferRunning(i)) continue;  // the last attempt's transfer is still winding down
        retryAt_[i].reset();
        ++attempts_[i];
        transferTimes_[i].reset();
        upgrades_[i]->restart(file_.size, now);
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
        const std::shared_ptr<DeviceUpgrade>& upgrade = upgrades_[i];
        if (!upgrade->takeAcceptedStart()) continue;
        if (!upgrade->moveState(UpgradeState::StartQueued, UpgradeState::TransferStarted)) continue;
        auto outcome = std::make_shared<Outcome>();
        const auto start = now_();
        auto finished = [outcome, start, now = now_](int result) {
            if (result == 0) {
                outcome->wholeFileMs =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
            }
            outcome->done = true;
        };
        FWSend::Target target{file_.path.string(), device->currentIp(), upgrade->transferPort(), pauseNow};
        // On the loop of the device's command connection: no thread of its own.
        transfers_.push_back(Transfer{
            i, outcome,
            FWSend::start(device->connectionLoop(), *device, *upgrade, std::move(target), finished)});
        ++started;
    }
    return started;
}

void UpgradeSession::stopEndedTransfers() {
    for (Transfer& transfer : transfers_) {
        const UpgradeState state = upgrades_[transfer.index]->state();
        // Asked once per transfer, or every tick would post another stop to the loop. One that has
        // just reached `FileSent` is asked as well, which changes nothing: its state is set as it
        // ends.
        if (transfer.stopAsked ||
            (state >= UpgradeState::TransferStarted && state <= UpgradeState::Transferring))
            continue;
        // Cancelled, timed out or its command connection lost: the transfer ends at its next turn
        // rather than when its socket next takes bytes.
        transfer.send->stop();
        transfer.stopAsked = true;
    }
}

// Drops the transfers whose callback has run. A time is negative unless the whole file went out,
// so a failed attempt leaves no transfer time.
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
    const auto now = now_();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        ZrnDevice& device = *devices_[i];
        DeviceUpgrade& upgrade = *upgrades_[i];
        // Devices not started yet have no start time to measure against.
        const UpgradeState before = upgrade.state();
        if (before >= UpgradeState::StartQueued && before <= UpgradeState::Committing)
            upgrade.checkTimeouts(device, now);
        const UpgradeState state = upgrade.state();
        switch (state) {
            case UpgradeState::Initial:
            case UpgradeState::PleaseWait:
                anyActive = true;
                break;
            case UpgradeState::StartQueued:
                anyActive = true;
                ++transferring;
                break;
            case UpgradeState::TransferStarted:
                if (device.connState.load() == ConnState::Connected) {
                    anyActive = true;
                    ++transferring;
                } else {
                    upgrade.moveState(state, UpgradeState::ConnectionLost);
                }
                break;
            case UpgradeState::Transferring:
                anyActive = true;
                ++transferring;
                break;
            case UpgradeState::FileSent:
                if (thirdTick)
                    upgrade.awaitAnswer(device.queryReceivedSize(), command::kQueryReceivedSize, now);
                anyActive = true;
                break;
            case UpgradeState::Committing:
                // Asked every round, so the percentage moves as the device writes.
                if (upgrade.progress() == 100) {
                    upgrade.moveState(state, UpgradeState::Done);
                } else {
                    upgrade.awaitAnswer(device.queryUpgradeProgress(), command::kQueryUpgradeProgress, now);
                }
                anyActive = true;
                break;
            case UpgradeState::Done:
                // Its connection is no longer needed; a reboot job starts a fresh one.
                if (device.hasDeviceThread()) device.stopDeviceThread();
                break;
            default:
                if (isFailure(state)) {
                    scheduleRetry(i, state);
                    anyActive = anyActive || isActive(upgrade.state());
                }
                break;
        }
        if (auto text = statusText(upgrade.state(), upgrade.bytesSent(), file_.size, upgrade.progress())) {
            shown_[i] = std::move(*text);
            shownState_[i] = upgrade.state();
        }
    }
    stopEndedTransfers();
    if (budgetSpent()) {
        leaveOutUnstarted();
        anyActive = this->anyActive();
    }
    if (transferring < kMaxTransferring) startDevices(kMaxTransferring - transferring);
    if (anyActive) ++tickCount_;
    return anyActive;
}

bool UpgradeSession::anyActive() const {
    return std::any_of(upgrades_.begin(), upgrades_.end(),
                       [](const auto& upgrade) { return isActive(upgrade->state()); });
}

std::vector<UpgradeSession::Row> UpgradeSession::rows() {
    reapTransfers();
    std::vector<Row> rows;
    rows.reserve(devices_.size());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const DeviceUpgrade& upgrade = *upgrades_[i];
        Row row{devices_[i],
                identities_[i].modelName,
                identities_[i].ipAddress,
                identities_[i].macText,
                upgrade.state(),
                {},
                {},
                upgrade.bytesSent(),
                transferTimes_[i],
                attempts_[i],
                identities_[i].firmwareVersion,
                withheld_[i],
                upgrade.progress()};
        if (auto text = statusText(row.state, row.bytesSent, file_.size, upgrade.progress())) {
            shown_[i] = std::move(*text);
            shownState_[i] = row.state;
        }
        row.shown = shownState_[i];
        row.status = shown_[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

// `keepWriting` ends the range at `FileSent`, which spares devices already in `Committing`. Only a
// device whose state really moved has its connection stopped, so those that had ended are left as
// they are. Transfers are asked to stop at once, not at the next tick.
void UpgradeSession::cancelDevices(bool keepWriting) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const UpgradeState last = keepWriting ? UpgradeState::FileSent : UpgradeState::Committing;
        if (upgrades_[i]->moveStateWithin(UpgradeState::Initial, last, UpgradeState::Cancelled))
            devices_[i]->stopDeviceThread();
    }
    stopEndedTransfers();
}

void UpgradeSession::cancel() {
    cancelDevices(false);
}

int UpgradeSession::cancelExceptWriting() {
    cancelDevices(true);
    // Counted after the cancel, so a device that reached `Committing` before its turn is included.
    // Those counted still need ticks to reach their end.
    return static_cast<int>(std::count_if(upgrades_.begin(), upgrades_.end(), [](const auto& upgrade) {
        return upgrade->state() == UpgradeState::Committing;
    }));
}

}  // namespace nimbrel

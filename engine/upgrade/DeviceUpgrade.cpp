#include "engine/upgrade/DeviceUpgrade.h"

#include "engine/device/ZrnDevice.h"
#include "protocol/CommandMessages.h"

namespace nimbrel {

namespace {

UpgradeState stateForCommit(std::uint16_t code) {
    switch (code) {
        case 0:
            return UpgradeState::Done;
        case 2105:
            return UpgradeState::FileLengthError;
        case 2106:
            return UpgradeState::FileFormatError;
        case 2107:
            return UpgradeState::FileFormatError2;
        case 2108:
            return UpgradeState::VersionFieldError;
        case 2111:
            return UpgradeState::Collision;
        default:
            return UpgradeState::UpgradeFailed;
    }
}

}  // namespace

void DeviceUpgrade::setState(UpgradeState state) {
    state_ = state;
    changed();
}

bool DeviceUpgrade::moveState(UpgradeState from, UpgradeState to) {
    if (!state_.compare_exchange_strong(from, to)) return false;
    changed();
    return true;
}

bool DeviceUpgrade::moveStateWithin(UpgradeState first, UpgradeState last, UpgradeState to) {
    UpgradeState current = state_.load();
    while (current >= first && current <= last) {
        if (state_.compare_exchange_weak(current, to)) {
            changed();
            return true;
        }
    }
    return false;
}

void DeviceUpgrade::restart(std::uint32_t imageSize, Clock::time_point now) {
    {
        MutexLock lock(pendingMutex_);
        outstanding_.clear();
        startTime_ = now;
    }
    startAccepted_ = 0;
    bytesSent_ = 0;
    receivedSize_ = -1;
    progress_ = 0;
    imageSize_ = imageSize;
    state_ = UpgradeState::StartQueued;
    changed();
}

void DeviceUpgrade::progressAnswered(std::uint16_t progress) {
    progress_ = progress;
    changed();
}

void DeviceUpgrade::setBytesSent(std::int64_t bytes) {
    bytesSent_ = bytes;
    changed();
}

void DeviceUpgrade::startAnswered(bool accepted, std::uint16_t port) {
    if (!accepted) {
        // A cancelled upgrade stays cancelled.
        moveState(UpgradeState::StartQueued, UpgradeState::StartRefused);
        return;
    }
    transferPort_ = port;
    startAccepted_ = 1;
    changed();
}

bool DeviceUpgrade::sizeAnswered(std::uint32_t size) {
    receivedSize_ = size;
    // Only a device still waiting for its size check is committed: an answer arriving after a
    // cancel or a time-out must not start the device writing.
    return size == imageSize_.load() && moveState(UpgradeState::FileSent, UpgradeState::Committing);
}

void DeviceUpgrade::commitAnswered(std::uint16_t code) {
    if (code == 0) progress_ = 100;
    state_ = stateForCommit(code);
    changed();
}

void DeviceUpgrade::commandConnectionFailed() {
    // Only an attempt under way loses its connection; a finished or unstarted one keeps its state.
    moveStateWithin(UpgradeState::StartQueued, UpgradeState::Committing, UpgradeState::ConnectionLost);
}

// Only the change from 1 to 2 succeeds, so of two callers just one gets true, until a new accepted
// answer sets 1 again.
bool DeviceUpgrade::takeAcceptedStart() {
    std::uint8_t accepted = 1;
    return startAccepted_.compare_exchange_strong(accepted, 2);
}

void DeviceUpgrade::awaitAnswer(std::uint32_t sequence, std::uint16_t command, Clock::time_point now) {
    if (sequence == 0) return;
    MutexLock lock(pendingMutex_);
    outstanding_[sequence] = {command, now};
}

void DeviceUpgrade::checkTimeouts(ZrnDevice& device, Clock::time_point now) {
    MutexLock lock(pendingMutex_);
    if (now - startTime_ > waits_.totalWait) {
        state_ = UpgradeState::UpgradeTimeout;
        outstanding_.clear();
        return;
    }
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
        const auto [commandId, sent] = it->second;
        if (device.getCommandResult(it->first)) {
            device.eraseCommandResult(it->first);
            it = outstanding_.erase(it);
            continue;
        }
        if (now - sent >= waits_.answerWait) {
            if (commandId == command::kQueryReceivedSize && state_.load() < UpgradeState::FileSent)
                state_ = UpgradeState::UploadTimeout;
            if (commandId == command::kQueryUpgradeProgress && state_.load() < UpgradeState::Done)
                state_ = UpgradeState::UpgradeTimeout;
            outstanding_.clear();
            return;
        }
        ++it;
    }
}

}  // namespace nimbrel

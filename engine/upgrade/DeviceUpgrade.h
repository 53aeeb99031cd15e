#pragma once
// One device's part of a firmware upgrade, owned by its session. While the session lives the
// device record links to it, so the command connection's answer handlers report here; the
// transfer, on the connection loop, writes the bytes sent; the session's thread does everything
// else.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "engine/device/UpgradeAnswers.h"
#include "engine/upgrade/UpgradeState.h"
#include "engine/upgrade/UpgradeWaits.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class ZrnDevice;

class DeviceUpgrade : public UpgradeAnswers {
  public:
    using Clock = std::chrono::steady_clock;

    explicit DeviceUpgrade(UpgradeWaits waits = {}) : waits_(waits) {}
    DeviceUpgrade(const DeviceUpgrade&) = delete;
    DeviceUpgrade& operator=(const DeviceUpgrade&) = delete;

    /// Runs after every change of state, progress or bytes sent, on the thread that made it.
    /// Set before the upgrade is shared.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    UpgradeState state() const { return state_.load(); }
    void setState(UpgradeState state);
    /// `from` to `to`; false when the state was something else.
    bool moveState(UpgradeState from, UpgradeState to);
    /// To `to` while the state lies within [first, last]; false when it did not.
    bool moveStateWithin(UpgradeState first, UpgradeState last, UpgradeState to);

    /// A new attempt: the start is queued, everything the last attempt learnt forgotten.
    void restart(std::uint32_t imageSize, Clock::time_point now = Clock::now());
    std::uint32_t imageSize() const { return imageSize_.load(); }

    // Reports from the command connection.
    void startAnswered(bool accepted, std::uint16_t port) override;
    /// True when the size completes the image and the device goes on to its commit.
    bool sizeAnswered(std::uint32_t size) override;
    void commitAnswered(std::uint16_t code) override;
    void progressAnswered(std::uint16_t progress) override;
    /// The command connection could not be made: an attempt under way has lost it.
    void commandConnectionFailed() override;

    /// The accepted start, taken once by whoever starts the transfer.
    bool takeAcceptedStart();
    std::uint16_t transferPort() const { return transferPort_.load(); }
    /// The size the device last said it received, -1 before it said.
    std::int64_t receivedSize() const { return receivedSize_.load(); }
    int progress() const { return progress_.load(); }
    std::int64_t bytesSent() const { return bytesSent_.load(); }
    void setBytesSent(std::int64_t bytes);

    /// `sequence` is a size or progress query whose answer must come within the answer wait.
    void awaitAnswer(std::uint32_t sequence, std::uint16_t command, Clock::time_point now = Clock::now());
    /// The answer and whole-upgrade time-outs at `now`, against `device`'s answers.
    void checkTimeouts(ZrnDevice& device, Clock::time_point now = Clock::now());

  private:
    void changed() const {
        if (onChange_) onChange_();
    }

    const UpgradeWaits waits_;
    std::function<void()> onChange_;
    std::atomic<UpgradeState> state_{UpgradeState::Initial};
    std::atomic<std::uint32_t> imageSize_{0};
    std::atomic<std::uint8_t> startAccepted_{0};  // 0 none, 1 accepted, 2 taken
    std::atomic<std::uint16_t> transferPort_{0};
    std::atomic<std::int64_t> receivedSize_{-1};
    std::atomic<int> progress_{0};
    std::atomic<std::int64_t> bytesSent_{0};

    Mutex pendingMutex_;
    Clock::time_point startTime_ NIMBREL_GUARDED_BY(pendingMutex_){};
    // Sequence -> (command, time sent) of the queries whose answers are awaited.
    std::map<std::uint32_t, std::pair<std::uint16_t, Clock::time_point>> outstanding_
        NIMBREL_GUARDED_BY(pendingMutex_);
};

}  // namespace nimbrel

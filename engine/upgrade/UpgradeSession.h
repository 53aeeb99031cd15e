#pragma once
// One phase of a firmware rollout over a list of devices: it starts at most ten devices at a time,
// hands each accepted start to a transfer on the device's connection loop, supervises every device
// once a round (answer and whole-upgrade time-outs, the connection, the size check and progress
// queries), and cancels. UpgradeRollout drives it on the connection loop, a round a second (its
// UpgradeSequence owns it); every call comes from one thread. Each device's state lives in its DeviceUpgrade,
// which the session owns and links to the device record while it lives; the transfers touch only theirs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/upgrade/DeviceUpgrade.h"
#include "engine/upgrade/FirmwareFile.h"

namespace nimbrel {

class FWSend;

/// How a session deals with failures.
struct UpgradePolicy {
    /// Further attempts for a device whose transfer ended before the device acknowledged the
    /// whole image (cut, connection ended, timed out); a refusal or a commit error never retries.
    int retries = 0;
    std::chrono::milliseconds retryPause{5000};
    /// Once this many devices failed no further device starts (0: no limit).
    int maxFailures = 0;
};

class UpgradeSession {
  public:
    using Clock = std::chrono::steady_clock;
    /// Where the session's time comes from: the time-outs, the retry pause, the transfer times.
    using Now = std::function<Clock::time_point()>;
    /// Devices in the start and transfer phases at once.
    static constexpr int kMaxTransferring = 10;

    struct Row {
        DevicePtr device;
        std::string model;
        std::string ip;
        std::string mac;
        UpgradeState state = UpgradeState::Initial;
        /// The state whose text `status` is: a state without a text of its own keeps the last.
        UpgradeState shown = UpgradeState::Initial;
        std::string status;
        std::int64_t bytesSent = 0;
        /// How long the whole file took to go out, once it has.
        std::optional<std::chrono::milliseconds> transferTime;
        int attempts = 0;
        /// The firmware the device ran when the session was made.
        std::string versionBefore;
        /// It ended with attempts left that the failure budget did not let it use.
        bool retryWithheld = false;
        int progress = 0;  // of the device's writing, in percent
    };

    /// The pause between chunks with `registered` devices discovered: 50 ms per 6 devices, at
    /// least 50 ms and at most 200 ms.
    static std::chrono::milliseconds chunkPause(std::size_t registered);
    /// The status text of a state; nothing for a state that keeps the text it had.
    static std::optional<std::string> statusText(UpgradeState state, std::int64_t bytesSent,
                                                 std::uint32_t fileSize, int progress);
    /// Initial to Committing: the device's upgrade is still going.
    static bool isActive(UpgradeState state);
    /// A device that ended without its new firmware, by its own fault or the link's (not one left
    /// out, skipped or cancelled).
    static bool isFailure(UpgradeState state);
    /// The Reboot rule over the rows in order: no device waiting, transferring or writing before
    /// the walk's end, at least one done, at least one row checked.
    static bool rebootAllowed(const std::vector<UpgradeState>& states, const std::vector<bool>& checked);
    /// The refusal when two devices share an address (message 4173), else nothing.
    static std::optional<std::string> refuseDuplicateAddresses(const Devices& devices);

    /// `manager` (may be null in tests) counts the discovered devices for the pause. `onChange`
    /// runs after every change of a device's upgrade, on the thread that made it.
    UpgradeSession(SearchManager* manager, Devices devices, FirmwareFile file, UpgradeWaits waits,
                   const std::function<void()>& onChange = {});
    /// Stops every transfer and waits for it to end; the devices' links to it go.
    ~UpgradeSession();
    UpgradeSession(const UpgradeSession&) = delete;
    UpgradeSession& operator=(const UpgradeSession&) = delete;

    void setPolicy(const UpgradePolicy& policy) { policy_ = policy; }
    void setClock(Now now) { now_ = std::move(now); }
    /// Leaves the device out before `begin`: it ends skipped, showing `why`.
    void skip(const DevicePtr& device, std::string why);
    /// Every device back to "Initial", then the first ten started.
    void begin();
    /// Instead of `begin`: every device ends "Not started" (or skipped) without being contacted.
    void leaveOutAll();
    /// The failed devices start again with the same file; how many.
    int retryFailed();
    /// One supervision round; true while any device is active.
    bool tick();
    /// Starts the transfer of every device whose start the device accepted; the tick does it too,
    /// a loop that wakes on device changes may do it sooner.
    int startTransfers();
    /// Every active device ends as cancelled (167): transfers stop after their current round, no
    /// commit goes out, the command connections close.
    void cancel();
    /// As `cancel`, but devices already writing their firmware (state 6) go on to their verdict.
    /// Returns how many do.
    int cancelExceptWriting();

    const Devices& devices() const { return devices_; }
    /// The upgrade of the `index`th device.
    DeviceUpgrade& upgradeOf(std::size_t index) const { return *upgrades_[index]; }
    const FirmwareFile& file() const { return file_; }
    std::chrono::milliseconds pause() const;
    int tickCount() const { return tickCount_; }
    /// Each device's row with its state and the status text shown.
    std::vector<Row> rows();
    bool anyActive() const;
    /// Devices that failed for good so far.
    int failures() const;

  private:
    struct Outcome {
        std::atomic<bool> done{false};
        std::atomic<std::int64_t> wholeFileMs{-1};  // set before done when the file went out
    };
    struct Transfer {
        std::size_t index;
        std::shared_ptr<Outcome> outcome;
        std::shared_ptr<FWSend> send;
        bool stopAsked = false;
    };

    void startDevices(int count);
    void cancelDevices(bool keepWriting);
    void reapTransfers();
    /// Stops the transfers of devices whose upgrade something else has ended.
    void stopEndedTransfers();
    bool transferRunning(std::size_t index) const;
    /// A failed device with attempts left goes back to the queue after the pause.
    void scheduleRetry(std::size_t index, UpgradeState state);
    bool budgetSpent() const;
    void leaveOutUnstarted();

    SearchManager* manager_;
    const Devices devices_;
    const FirmwareFile file_;
    const std::vector<std::shared_ptr<DeviceUpgrade>> upgrades_;
    std::vector<DeviceIdentity> identities_;
    Now now_ = [] { return Clock::now(); };
    std::vector<std::string> shown_;  // per device, the status text shown last
    std::vector<UpgradeState> shownState_;
    std::vector<bool> withheld_;
    std::vector<std::optional<std::chrono::milliseconds>> transferTimes_;
    std::vector<Transfer> transfers_;
    UpgradePolicy policy_;
    std::vector<int> attempts_;
    std::vector<std::optional<Clock::time_point>> retryAt_;
    std::vector<UpgradeState> failedAs_;               // the failure a queued retry would otherwise end with
    std::vector<std::optional<std::string>> skipped_;  // why, per device
    int tickCount_ = 0;
};

}  // namespace nimbrel

#pragma once
// One firmware upgrade of a list of devices, the same for every face: it starts at most ten
// devices at a time, hands each accepted start to a transfer thread, supervises every device once a
// tick (answer and whole-upgrade time-outs, the connection, the size check and progress queries),
// and cancels. A window ticks it from its timer; the command line from its loop. Every call comes
// from one thread, the owner's; the transfer threads touch only their device's upgrade fields.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/upgrade/FirmwareFile.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

struct UpgradeWaits {
    std::chrono::seconds answerWait{10};  // con_t
    std::chrono::seconds totalWait{500};  // upg_t
};

class UpgradeSession {
  public:
    /// Devices in the start and transfer phases at once.
    static constexpr int kMaxTransferring = 10;

    struct Row {
        DevicePtr device;
        std::string model;
        std::string ip;
        std::string mac;
        int state = 0;
        std::string status;
        std::int64_t bytesSent = 0;
        /// How long the whole file took to go out, once it has.
        std::optional<std::chrono::milliseconds> transferTime;
    };

    /// The pause between chunks with `registered` devices discovered: 50 ms per 6 devices, at
    /// least 50 ms and at most 200 ms.
    static std::chrono::milliseconds chunkPause(std::size_t registered);
    /// The status text of a state; nothing for a state that keeps the text it had.
    static std::optional<std::string> statusText(int state, std::int64_t bytesSent, std::uint32_t fileSize,
                                                 int progress);
    /// States 0 to 6: the device's upgrade is still going.
    static bool isActive(int state);
    /// The Reboot rule over the rows in order: no device waiting, transferring or writing before
    /// the walk's end, at least one done, at least one row checked.
    static bool rebootAllowed(const std::vector<int>& states, const std::vector<bool>& checked);
    /// The refusal when two devices share an address (message 4173), else nothing.
    static std::optional<std::string> refuseDuplicateAddresses(const Devices& devices);

    /// `manager` (may be null in tests) counts the discovered devices for the pause.
    UpgradeSession(SearchManager* manager, Devices devices, FirmwareFile file, UpgradeWaits waits);
    /// Stops every transfer and waits for its thread.
    ~UpgradeSession();
    UpgradeSession(const UpgradeSession&) = delete;
    UpgradeSession& operator=(const UpgradeSession&) = delete;

    /// Every device back to "Initial", then the first ten started.
    void begin();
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
    const FirmwareFile& file() const { return file_; }
    std::chrono::milliseconds pause() const;
    int tickCount() const { return tickCount_; }
    /// Each device's row with its state and the status text shown.
    std::vector<Row> rows();
    bool anyActive() const;

  private:
    struct Outcome {
        std::atomic<bool> done{false};
        std::atomic<std::int64_t> wholeFileMs{-1};  // set before done when the file went out
    };
    struct Transfer {
        std::size_t index;
        std::shared_ptr<Outcome> outcome;
        std::jthread thread;
    };

    void startDevices(int count);
    void cancelDevices(bool keepWriting);
    void reapTransfers();

    SearchManager* manager_;
    const Devices devices_;
    const FirmwareFile file_;
    const UpgradeWaits waits_;
    std::vector<DeviceIdentity> identities_;
    std::vector<std::string> shown_;  // per device, the status text shown last
    std::vector<std::optional<std::chrono::milliseconds>> transferTimes_;
    std::vector<Transfer> transfers_;
    int tickCount_ = 0;
};

}  // namespace nimbrel

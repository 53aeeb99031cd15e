#pragma once
// The raw transfer of a firmware file to the data port a device named in its start answer: chunks
// of 128 KiB with a pause between rounds, the outcome written to the device's upgrade. A state
// machine on a connection loop: the connect, each round's pause and the time-outs are timers
// there, so a transfer in flight costs a descriptor, one chunk of memory and no thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"

namespace nimbrel {

class ConnectionLoop;
class DeviceUpgrade;
class ZrnDevice;

class FWSend : public std::enable_shared_from_this<FWSend> {
  public:
    static constexpr std::size_t kChunkSize = 131072;
    static constexpr std::chrono::milliseconds kMinimumPause{50};
    /// No byte going out for this long ends the transfer incomplete.
    static constexpr std::chrono::milliseconds kSendTimeout{10000};

    struct Target {
        std::string filePath;
        std::string ip;
        std::uint16_t port = 0;
        /// Between rounds; never less than kMinimumPause.
        std::chrono::milliseconds pause{kMinimumPause};
        /// The connect's limit, the limit without progress, and the limit for the device to
        /// acknowledge the last bytes.
        std::chrono::milliseconds sendTimeout{kSendTimeout};
    };

    /// Runs on the loop's thread, once: 0 when the whole file went out (state 5), a socket error
    /// code when the socket could not be made or connected (state 166), -1 otherwise (states 9,
    /// 164, 165, or a cancel or time-out that was already set).
    using Finished = std::function<void(int result)>;

    /// Starts the transfer on `loop`. `device` hears of each round's progress; it and `upgrade`
    /// must outlive the transfer (until `finished` has run or `stopAndWait` has returned).
    static std::shared_ptr<FWSend> start(ConnectionLoop& loop, ZrnDevice& device, DeviceUpgrade& upgrade,
                                         Target target, Finished finished);

    ~FWSend();
    FWSend(const FWSend&) = delete;
    FWSend& operator=(const FWSend&) = delete;

    /// From any thread: the transfer ends after the round under way. Returns at once.
    void stop();
    /// From any thread but the loop's handlers of this transfer: as `stop`, and returns once the
    /// transfer has ended and `finished` has run.
    void stopAndWait();

  private:
    enum class Phase : std::uint8_t { Waiting, Connecting, Sending, Pausing, Draining, Ended };

    FWSend(ConnectionLoop& loop, ZrnDevice& device, DeviceUpgrade& upgrade, Target target, Finished finished);

    // On the loop's thread.
    EventLoop& loop();
    void begin();
    void connected();
    void failConnect(int error);
    void onSocketEvents(short revents);
    void sendRound();
    void afterPause();
    void onIdleCheck();
    void endSending();
    void checkDelivered();
    void conclude(bool whole);
    void finish(int result);
    void onStop();
    /// Watches the socket for `events`; false when the loop could not.
    bool watchSocket(short events);

    ConnectionLoop& connectionLoop_;
    ZrnDevice& device_;
    DeviceUpgrade& upgrade_;
    const Target target_;
    Finished finished_;
    std::atomic<bool> stopRequested_{false};

    // The loop's own.
    Phase phase_ = Phase::Waiting;
    UniqueFd socket_;
    bool watching_ = false;
    UniqueFd file_;
    EventLoop::TimerId timer_ = 0;      // the connect's limit, a pause, or the next delivery check
    EventLoop::TimerId idleTimer_ = 0;  // the limit without progress
    std::vector<std::uint8_t> chunk_;   // one chunk of the file at a time, never the whole file
    std::size_t chunkLength_ = 0;       // bytes of `chunk_` read from the file
    std::size_t chunkSent_ = 0;         // of those, already sent
    std::int64_t fileSize_ = 0;
    std::int64_t readTotal_ = 0;
    std::int64_t sentTotal_ = 0;
    bool lost_ = false;         // a receive error: the device's side is gone
    bool readingInput_ = true;  // until the device closes its side
    std::chrono::steady_clock::time_point lastProgress_;
    std::chrono::steady_clock::time_point drainUntil_;
};

}  // namespace nimbrel

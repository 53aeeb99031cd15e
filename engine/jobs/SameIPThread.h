#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/device/DevicePtr.h"
#include "platform/ChangeLook.h"
#include "platform/EventLoop.h"

namespace nimbrel {

class ConnectionLoop;

/// Brings up devices that share an address one after another, closing each one's connection
/// before the next starts. No thread of its own despite its name: a job on the devices'
/// connection loop, its waits loop timers that a look at the device's changes cuts short.
class SameIPThread {
  public:
    /// How long a device's connect may take before its login is waited for.
    static constexpr std::chrono::milliseconds kAttemptWait{5000};
    /// How long the login and the information, and then the close, may each take.
    static constexpr std::chrono::milliseconds kStepLimit{15000};

    /// `devices` are records of one search manager.
    explicit SameIPThread(Devices devices);
    /// Ends the job as requestTermination() does; not on the loop's thread while it is needed
    /// elsewhere.
    ~SameIPThread();
    SameIPThread(const SameIPThread&) = delete;
    SameIPThread& operator=(const SameIPThread&) = delete;

    void start();
    /// Closes the connection of the device under way, if it is open, and ends the job.
    void requestTermination();
    bool finished() const { return finished_; }

  private:
    enum class Phase : std::uint8_t { Idle, Connecting, LoggingIn, Closing, Ended };

    // On the loop's thread.
    void startDevice();
    void enterLoggingIn();
    void enterClosing();
    void nextDevice();
    void look();
    void stopNow();
    void arm(std::chrono::milliseconds limit, void (SameIPThread::*then)());
    void cancelTimer();
    void finish();

    Devices devices_;
    ConnectionLoop* connections_;                                 // none without devices
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once torn down on the loop

    // The loop's own.
    Phase phase_ = Phase::Idle;
    std::size_t index_ = 0;
    EventLoop::TimerId timer_ = 0;
    std::optional<ChangeLook> changeLook_;

    std::atomic<bool> finished_{false};
};

}  // namespace nimbrel

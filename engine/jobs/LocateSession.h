#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/device/DevicePtr.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

enum class JobStatus : std::uint8_t;

/// Makes one device signal where it is from start() until end(): the "on" and the "off" command
/// each go out on a fresh attempt of the device's command connection, with their own hello and
/// login, and neither keeps the connection open afterwards.
///
/// Each command reaches the audit trail as the command line's locate job records it ("locate on",
/// "locate off", the job status as outcome) once its outcome is known: its answer, a failed
/// connect, or for "off" the connect time-out and an answer's wait after end(). The session lives
/// until then to see it; one destroyed earlier records what was not known as cancelled.
class LocateSession {
  public:
    /// `connectFailed` runs at most once, on the connection loop's thread, when the connect that
    /// carries the "on" command fails; never once end() has returned.
    LocateSession(DevicePtr device, std::function<void()> connectFailed);
    /// Ends the signal unless end() already has.
    ~LocateSession();
    LocateSession(const LocateSession&) = delete;
    LocateSession& operator=(const LocateSession&) = delete;

    void start();
    /// Queues the "off" command, whether or not the "on" command got through: an unreachable
    /// device takes both in order once it answers again. Only the first call does anything.
    void end();
    /// Both commands are in the audit trail (or were never sent): nothing is left to wait for.
    bool settled() const { return !started_ || settled_.load(); }

    const DevicePtr& device() const { return device_; }

  private:
    /// Shared with the loop's callbacks, which may still run while end() is called or after the
    /// session went.
    struct Listener {
        Mutex mutex;
        bool listening NIMBREL_GUARDED_BY(mutex) = true;
        std::function<void()> connectFailed;
        std::atomic<bool> onConnectFailed{false};   // the connect that carried "on"
        std::atomic<bool> offConnectFailed{false};  // the connect that carried "off"
    };

    void audit(const std::stop_token& stop);
    std::optional<JobStatus> answerOf(std::uint32_t sequence) const;

    DevicePtr device_;
    std::shared_ptr<Listener> listener_;
    bool started_ = false;
    bool ended_ = false;
    std::string address_;  // where the commands went, as the audit names it
    std::uint32_t onSequence_ = 0;
    std::atomic<bool> offQueued_{false};
    std::atomic<std::uint32_t> offSequence_{0};
    std::atomic<bool> settled_{false};
    std::jthread auditor_;  // waits for the outcomes on the device changes, writes them
};

}  // namespace nimbrel

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/device/DevicePtr.h"
#include "platform/ChangeLook.h"
#include "platform/EventLoop.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

enum class JobStatus : std::uint8_t;
class ConnectionLoop;
class DeviceHost;

/// Makes one device signal where it is from start() until end(): the "on" and the "off" command
/// each go out on a fresh attempt of the device's command connection, with their own hello and
/// login, and neither keeps the connection open afterwards.
///
/// Each command reaches the audit trail as the command line's locate job records it ("locate on",
/// "locate off", the job status as outcome) once its outcome is known: its answer, a failed
/// connect, or for "off" the connect time-out and an answer's wait after end(). The session lives
/// until then to see it; one destroyed earlier records what was not known as cancelled. The audit
/// is written on the connection loop as each outcome arrives.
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
    enum class Step : std::uint8_t {
        AwaitingOn,   // neither outcome known, "off" not queued
        OnRecorded,   // "on" in the audit trail, "off" not queued
        AwaitingOff,  // "off" queued: its outcome, and a late "on", until the deadline
        Done,
    };

    // On the connection loop's thread.
    void offQueued(std::uint32_t sequence);
    void look();
    /// What is known of "off", and of "on" if it is still open.
    void seeOffStep();
    /// Writes what is still open, the unknown outcomes as `open`.
    void finishAudit(JobStatus open);
    void record(const char* action, JobStatus status);
    std::optional<JobStatus> answerOf(std::uint32_t sequence) const;

    DevicePtr device_;
    DeviceHost* const manager_;
    ConnectionLoop* const connections_;  // the manager's; none without a manager
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once torn down on the loop
    bool started_ = false;
    bool ended_ = false;
    std::string address_;  // where the commands went, as the audit names it
    std::uint32_t onSequence_ = 0;

    // The loop's own: the audit follows the outcomes through the manager's change signal.
    Step step_ = Step::AwaitingOn;
    std::uint32_t offSequence_ = 0;
    bool offWasQueued_ = false;
    std::optional<JobStatus> on_;
    std::optional<JobStatus> lateOn_;
    std::optional<JobStatus> off_;
    EventLoop::TimerId deadline_ = 0;
    std::optional<ChangeLook> changeLook_;

    std::atomic<bool> settled_{false};
};

}  // namespace nimbrel

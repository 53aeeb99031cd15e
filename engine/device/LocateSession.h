#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/discovery/SearchManager.h"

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
    /// `connectFailed` runs at most once, on the session's own thread, when the connect that
    /// carries the "on" command fails.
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
    void watch(const std::stop_token& stop);
    void audit(const std::stop_token& stop);
    std::optional<JobStatus> answerOf(std::uint32_t sequence) const;

    DevicePtr device_;
    std::function<void()> connectFailed_;
    bool started_ = false;
    bool ended_ = false;
    std::string address_;  // where the commands went, as the audit names it
    std::uint32_t onSequence_ = 0;
    std::atomic<bool> onConnectFailed_{false};
    std::atomic<bool> offQueued_{false};
    std::atomic<std::uint32_t> offSequence_{0};
    std::atomic<bool> settled_{false};
    std::jthread watcher_;
    std::jthread auditor_;
};

}  // namespace nimbrel

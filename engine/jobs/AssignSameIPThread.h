#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/discovery/SearchManager.h"
#include "platform/ChangeLook.h"
#include "platform/EventLoop.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class ConnectionLoop;

/// Lets devices that share an address send their queued set command one at a time, pinning the
/// shared address to each device's hardware address meanwhile. No thread of its own despite its
/// name: a job on the search manager's connection loop, each device's wait a loop timer that the
/// device's answer cuts short.
class AssignSameIPThread {
  public:
    AssignSameIPThread(SearchManager& manager, std::map<std::string, DevicePtr> devicesByMac,
                       std::map<std::string, std::uint32_t> sequencesByMac);
    /// Waits for the last device's turn to end; not on the loop's thread.
    ~AssignSameIPThread();
    AssignSameIPThread(const AssignSameIPThread&) = delete;
    AssignSameIPThread& operator=(const AssignSameIPThread&) = delete;

    void start();
    bool finished() const { return finished_; }
    /// How long each device's answer is waited for: the connection time-out, at least 20 s.
    std::chrono::seconds waitPerDevice() const { return wait_; }

  private:
    // On the loop's thread.
    void startDevice();
    void look();
    void endDevice();

    SearchManager& manager_;
    ConnectionLoop& connections_;
    const std::map<std::string, DevicePtr> devicesByMac_;
    const std::map<std::string, std::uint32_t> sequencesByMac_;
    const std::chrono::seconds wait_;

    // The loop's own.
    std::map<std::string, DevicePtr>::const_iterator current_;
    std::uint32_t sequence_ = 0;
    EventLoop::TimerId timer_ = 0;
    std::optional<ChangeLook> changeLook_;

    Mutex mutex_;
    std::condition_variable_any ended_;
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace nimbrel

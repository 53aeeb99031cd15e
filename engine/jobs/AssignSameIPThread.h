#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "engine/discovery/SearchManager.h"

namespace nimbrel {

/// Lets devices that share an address send their queued set command one at a time, pinning the
/// shared address to each device's hardware address meanwhile.
class AssignSameIPThread {
  public:
    AssignSameIPThread(SearchManager& manager, std::map<std::string, DevicePtr> devicesByMac,
                       std::map<std::string, std::uint32_t> sequencesByMac);
    /// Waits for the last device's turn to end.
    ~AssignSameIPThread();
    AssignSameIPThread(const AssignSameIPThread&) = delete;
    AssignSameIPThread& operator=(const AssignSameIPThread&) = delete;

    void start();
    bool finished() const { return finished_; }

  private:
    void run();
    SearchManager& manager_;
    std::map<std::string, DevicePtr> devicesByMac_;
    std::map<std::string, std::uint32_t> sequencesByMac_;
    std::chrono::seconds wait_;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

}  // namespace nimbrel

#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

#include "engine/device/DevicePtr.h"

namespace nimbrel {

/// Brings up devices that share an address one after another, closing each one's connection
/// before the next starts.
class SameIPThread {
  public:
    explicit SameIPThread(Devices devices);
    ~SameIPThread();
    SameIPThread(const SameIPThread&) = delete;
    SameIPThread& operator=(const SameIPThread&) = delete;

    void start();
    void requestTermination() { thread_.request_stop(); }
    bool finished() const { return finished_; }

  private:
    void run(const std::stop_token& stop);
    Devices devices_;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

}  // namespace nimbrel

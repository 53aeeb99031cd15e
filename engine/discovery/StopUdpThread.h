#pragma once
// Stops the discovery endpoints off the caller's thread, so a window can stay responsive while
// it waits.

#include <atomic>
#include <functional>
#include <thread>

namespace nimbrel {

class DiscoveryController;

class StopUdpThread {
  public:
    explicit StopUdpThread(DiscoveryController& controller) : controller_(controller) {}
    ~StopUdpThread();

    StopUdpThread(const StopUdpThread&) = delete;
    StopUdpThread& operator=(const StopUdpThread&) = delete;

    /// `ended`, when given, runs on the stopping thread once done() holds.
    void start(std::function<void()> ended = {});
    bool done() const { return done_; }
    /// Whether both endpoints stopped; meaningful once `done()`.
    bool stopped() const { return stopped_; }

  private:
    DiscoveryController& controller_;
    std::atomic<bool> done_{false};
    std::atomic<bool> stopped_{false};
    std::jthread thread_;
};

}  // namespace nimbrel

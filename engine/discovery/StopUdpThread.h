#pragma once
// Stops the discovery endpoints without holding up the caller, so a window can stay responsive
// while it waits. No thread of its own despite its name: the stop is work on the search
// manager's connection loop (DiscoveryController::haltUdpServersOnLoop).

#include <atomic>
#include <functional>
#include <memory>

#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class DiscoveryController;

class StopUdpThread {
  public:
    explicit StopUdpThread(DiscoveryController& controller) : controller_(controller) {}
    /// Returns at once: the stop goes on, the controller lets it end before it goes, and
    /// `ended` no longer runs.
    ~StopUdpThread();

    StopUdpThread(const StopUdpThread&) = delete;
    StopUdpThread& operator=(const StopUdpThread&) = delete;

    /// `ended`, when given, runs on the connection loop's thread once done() holds; it must not
    /// wait.
    void start(std::function<void()> ended = {});
    bool done() const { return shared_->done; }
    /// Whether both endpoints stopped; meaningful once `done()`.
    bool stopped() const { return shared_->stopped; }

  private:
    struct Shared {
        Mutex mutex;
        std::function<void()> ended NIMBREL_GUARDED_BY(mutex);
        std::atomic<bool> done{false};
        std::atomic<bool> stopped{false};
    };

    DiscoveryController& controller_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    bool started_ = false;
};

}  // namespace nimbrel

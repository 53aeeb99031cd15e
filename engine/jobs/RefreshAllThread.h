#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatus.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

/// "Refresh All": queries every listed device, waits for the answers up to the connection
/// time-out, stops every device's worker, then calls `done` on its own thread.
class RefreshAllThread {
  public:
    struct Outcome {
        DevicePtr device;
        JobStatus status = JobStatus::None;  //  Success, Failed, or Timeout for no answer
    };

    RefreshAllThread(SearchManager& manager, std::function<void()> done);
    ~RefreshAllThread();
    RefreshAllThread(const RefreshAllThread&) = delete;
    RefreshAllThread& operator=(const RefreshAllThread&) = delete;

    void start();
    /// Ends the wait for answers; the workers are still stopped before the thread ends.
    void requestTermination() { thread_.request_stop(); }
    bool finished() const { return finished_; }
    /// Blocks until the thread has ended by itself.
    void join();
    /// Devices that answered before the wait ended.
    int answered() const { return answered_; }
    /// Every queried device and how it ended, in registry order; complete once finished.
    std::vector<Outcome> outcomes() const;

  private:
    void run(const std::stop_token& stop);
    SearchManager& manager_;
    std::function<void()> done_;
    mutable Mutex outcomesMutex_;
    std::vector<Outcome> outcomes_ NIMBREL_GUARDED_BY(outcomesMutex_);
    std::atomic<bool> finished_{false};
    std::atomic<int> answered_{0};
    std::jthread thread_;
};

}  // namespace nimbrel

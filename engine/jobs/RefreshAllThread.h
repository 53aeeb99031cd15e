#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatus.h"
#include "platform/ChangeLook.h"
#include "platform/EventLoop.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class ConnectionLoop;

/// "Refresh All": queries every listed device, waits for the answers up to the connection
/// time-out, stops every device's worker, then calls `done`. No thread of its own despite its name:
/// a job on the search manager's connection loop, its pause and time-out loop timers, the answers
/// followed through the manager's change signal; `done` runs on the loop.
class RefreshAllThread {
  public:
    struct Outcome {
        DevicePtr device;
        JobStatus status = JobStatus::None;  //  Success, Failed, or Timeout for no answer
    };

    /// The pause before the first query, as the devices' command side expects after a search.
    static constexpr std::chrono::milliseconds kStartDelay{500};

    RefreshAllThread(SearchManager& manager, std::function<void()> done);
    /// Ends the job as requestTermination() does and waits for that on the loop; not on the
    /// loop's thread while it is needed elsewhere.
    ~RefreshAllThread();
    RefreshAllThread(const RefreshAllThread&) = delete;
    RefreshAllThread& operator=(const RefreshAllThread&) = delete;

    void start();
    /// Ends the wait for answers; the workers are still stopped before the job ends.
    void requestTermination();
    bool finished() const { return finished_; }
    /// Blocks until the job has ended; not on the loop's thread.
    void join();
    /// Devices that answered before the wait ended.
    int answered() const { return answered_; }
    /// Every queried device and how it ended, in registry order; complete once finished.
    std::vector<Outcome> outcomes() const;

  private:
    enum class Phase : std::uint8_t { Idle, Pausing, Waiting, Ended };

    // On the loop's thread.
    void query();
    void look();
    void lookAt(std::size_t index);
    void end();
    void cancelTimer();

    SearchManager& manager_;
    ConnectionLoop& connections_;
    std::function<void()> done_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once torn down on the loop

    // The loop's own.
    Phase phase_ = Phase::Idle;
    bool stopRequested_ = false;
    EventLoop::TimerId timer_ = 0;
    Devices devices_;
    std::vector<std::uint32_t> sequences_;
    std::vector<bool> answeredAt_;
    std::unordered_map<const void*, std::size_t> indexOf_;
    std::size_t open_ = 0;
    std::optional<ChangeSignal::Subscription> changes_;
    std::optional<ChangeLook> changeLook_;

    mutable Mutex mutex_;
    std::condition_variable_any ended_;
    std::vector<Outcome> outcomes_ NIMBREL_GUARDED_BY(mutex_);
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int> answered_{0};
};

}  // namespace nimbrel

#pragma once
// The diagnostic state of the devices of a "View Result" window, asked for on the connection loop
// so the window never waits on a device: each round logs in to every device in turn, reads the
// script's state and result count into the device record, and logs out. Each device's status
// ("Running", "Idle", a failure) is the watch's own. Cancels asked for go first in the next round.
// While a device runs its script or is idle, the next round comes a period after the last one, on
// a loop timer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <stop_token>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatusCell.h"
#include "engine/web/WebServices.h"
#include "platform/EventLoop.h"
#include "platform/Task.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class DiagnosticWatch {
  public:
    /// `shown`: each device's status to start from (a watch that takes over from an earlier one);
    /// "Wait" for every device when empty.
    DiagnosticWatch(SearchManager& manager, WebServices& web, Devices devices,
                    std::vector<JobStatus> shown = {});
    /// Stops the round under way and waits for it to end.
    ~DiagnosticWatch();
    DiagnosticWatch(const DiagnosticWatch&) = delete;
    DiagnosticWatch& operator=(const DiagnosticWatch&) = delete;

    /// How long after a round the next one starts while any device is "Running" or "Idle".
    static constexpr std::chrono::milliseconds kRoundPeriod{5000};

    /// Starts a round unless one is under way.
    void requestRound();
    /// Cancels the running script of the device at `index` in the next round; its status
    /// becomes "Cancelled." when that worked.
    void requestCancel(std::size_t index);
    /// Each device's status, in the order of the devices given.
    std::vector<JobStatus> statuses() const;
    bool busy() const { return busy_; }
    std::uint64_t roundsDone() const { return rounds_; }

  private:
    /// Starts the rounds on the loop unless they run already.
    void wake();
    /// Rounds while any is wanted, on the loop.
    Task<bool> rounds();
    Task<bool> withPath(ZrnDevice& device, Task<bool> steps);
    /// On the loop, after the rounds: the next one a period on, while any device is active.
    void scheduleNextRound();

    SearchManager& manager_;
    WebServices& web_;
    const Devices devices_;
    std::vector<JobStatusCell> statuses_;
    std::stop_source stop_;
    Mutex mutex_;
    std::condition_variable_any ended_;
    bool roundWanted_ NIMBREL_GUARDED_BY(mutex_) = false;
    std::vector<std::size_t> cancels_ NIMBREL_GUARDED_BY(mutex_);
    bool running_ NIMBREL_GUARDED_BY(mutex_) = false;  // rounds under way on the loop
    std::atomic<bool> busy_{false};
    EventLoop::TimerId nextRound_ = 0;  // the loop's own
    std::atomic<std::uint64_t> rounds_{0};
};

}  // namespace nimbrel

#pragma once
// The diagnostic state of the devices of a "View Result" window, asked for on a thread of its own
// so the window never waits on a device: each round logs in to every device in turn, reads the
// script's state and result count into the device record, and logs out. Each device's status
// ("Running", "Idle", a failure) is the watch's own. Cancels asked for go first in the next round.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatusCell.h"
#include "engine/web/WebServices.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class DiagnosticWatch {
  public:
    /// `shown`: each device's status to start from (a watch that takes over from an earlier one);
    /// "Wait" for every device when empty.
    DiagnosticWatch(SearchManager& manager, WebServices& web, Devices devices,
                    std::vector<JobStatus> shown = {});
    /// Stops the round under way and waits for the thread.
    ~DiagnosticWatch();
    DiagnosticWatch(const DiagnosticWatch&) = delete;
    DiagnosticWatch& operator=(const DiagnosticWatch&) = delete;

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
    void run(const std::stop_token& stop);

    SearchManager& manager_;
    WebServices& web_;
    const Devices devices_;
    std::vector<JobStatusCell> statuses_;
    Mutex mutex_;
    std::condition_variable_any wake_;
    bool roundWanted_ NIMBREL_GUARDED_BY(mutex_) = false;
    std::vector<std::size_t> cancels_ NIMBREL_GUARDED_BY(mutex_);
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> rounds_{0};
    std::jthread thread_;  // last: it goes first
};

}  // namespace nimbrel

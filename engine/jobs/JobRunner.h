#pragma once
// One multi-device job from start to teardown, the same for every face: runs the work thread,
// reports each device's status as it moves and its one final status, and on the way out stops the
// work and the device connections it started. The statuses are the job's: a face reads them and
// cancels through the job, never through a device record. A window reads statuses() when its
// devices report a change; the command line blocks in wait().

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/jobs/MultiDeviceWorkThread.h"

namespace nimbrel {

class JobRunner {
  public:
    using WorkerFactory =
        std::function<std::unique_ptr<MultiDeviceWorkThread>(SearchManager&, JobKind, Devices)>;

    /// `makeWorker` builds the work thread (the web jobs bring their own); the plain one by default.
    JobRunner(SearchManager& manager, JobKind kind, Devices devices, WorkerFactory makeWorker = {});
    /// Cancels what is still going and waits for the work thread.
    ~JobRunner();

    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    /// Starts the work; every device is "Wait" until its turn.
    void start();
    /// Devices not done yet end as "Cancelled" at once; the work under way on them is stopped.
    void cancel();
    /// Every device has its final status.
    bool finished() const;
    /// Blocks until the job has finished, `deadline` passed or `stop` was requested.
    bool wait(const std::stop_token& stop = {},
              ChangeSignal::Clock::time_point deadline = ChangeSignal::Clock::time_point::max());

    /// What was asked of each device beyond the job's action, in the order of `devices()`, for
    /// the audit line each device's final status writes. Never a secret.
    void setAuditDetails(std::vector<std::string> details) { auditDetails_ = std::move(details); }

    JobKind kind() const { return kind_; }
    const Devices& devices() const { return devices_; }
    /// Each device's status, in the order of `devices()`.
    std::vector<JobStatus> statuses() const;
    int succeeded() const;
    /// The work thread, for what a subclass of it reports besides the statuses.
    const MultiDeviceWorkThread& worker() const { return *worker_; }

  private:
    void teardown();
    void recordOutcomes() const;

    SearchManager& manager_;
    const JobKind kind_;
    const Devices devices_;
    std::unique_ptr<MultiDeviceWorkThread> worker_;
    std::vector<std::string> auditDetails_;
    std::vector<std::string> startAddresses_;  // where each device was asked: a job may move it
    bool started_ = false;
    bool tornDown_ = false;
};

}  // namespace nimbrel

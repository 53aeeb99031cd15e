#pragma once
// A job of the job runner as a session job: the runner's work thread does the ordering (web jobs
// in slots on the loop, commands over the connections), and this follows its statuses from the
// loop through the manager's change signal, reporting each row that moved and, once every device
// has its final status, the runner's teardown (the audit lines, once) and the summary.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "engine/jobs/JobRunner.h"
#include "engine/session/JobRequest.h"
#include "engine/session/SessionJob.h"
#include "platform/ChangeSignal.h"

namespace nimbrel {

struct WebServices;

class DeviceJob final : public SessionJob {
  public:
    /// `web` serves the web kinds and outlives the job; a command kind needs none.
    DeviceJob(Context context, DeviceJobRequest request, WebServices* web);
    ~DeviceJob() override;

    void start() override;
    /// Devices not done yet end "Cancelled" at once; the end is reported once the work thread has
    /// stopped, which needs the loop's turns.
    void cancel() override;

  private:
    /// On the loop: the rows that moved, and the end once the runner has finished.
    void look();
    void finish();

    Context context_;
    DeviceJobRequest request_;
    WebServices* web_;
    std::unique_ptr<JobRunner> runner_;
    std::vector<JobStatus> shown_;
    std::vector<std::string> startAddresses_;  // where each device was asked
    bool started_ = false;                     // the runner runs (a web kind needs web services)
    bool cancelled_ = false;
    bool finished_ = false;
    // As the sweep job's: one look posted at a time, and none that finds the job gone.
    std::shared_ptr<std::atomic<bool>> lookPosted_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<ChangeSignal::Listener> changes_;
};

}  // namespace nimbrel

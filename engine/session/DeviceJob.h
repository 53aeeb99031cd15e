#pragma once
// A job of the job runner as a session job (web jobs, reboot, unlock, locate on and off): its
// rows as the runner's statuses move, and a DeviceJobSummary at its end.

#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/JobRunner.h"
#include "engine/session/JobRequest.h"
#include "engine/session/RunnerJob.h"

namespace nimbrel {

struct WebServices;

class DeviceJob final : public RunnerJob {
  public:
    /// `web` serves the web kinds and outlives the job; a command kind needs none.
    DeviceJob(Context context, DeviceJobRequest request, WebServices* web);

  private:
    bool startWork(std::string& why) override;
    void cancelWork() override;
    bool workFinished() const override;
    std::vector<JobStatus> workStatuses() const override;
    JobSummary closeWork(bool ran, bool cancelled, const std::vector<JobStatus>& final,
                         const std::string& why) override;

    const JobKind kind_;
    WebServices* web_;
    std::unique_ptr<JobRunner> runner_;
    std::vector<std::string> startAddresses_;  // where each device was asked
};

}  // namespace nimbrel

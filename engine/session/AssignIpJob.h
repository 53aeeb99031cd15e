#pragma once
// An IP assignment (one device, several, or a plan) as a session job: the assignment's own job
// runner sends the changes, and its rows and an IpAssignSummary go out as events.

#include <memory>
#include <string>
#include <vector>

#include "engine/ipassign/IpAssignment.h"
#include "engine/session/JobRequest.h"
#include "engine/session/RunnerJob.h"

namespace nimbrel {

class AssignIpJob final : public RunnerJob {
  public:
    AssignIpJob(Context context, IpAssignRequest request);

  private:
    bool startWork(std::string& why) override;
    void cancelWork() override;
    bool workFinished() const override;
    std::vector<JobStatus> workStatuses() const override;
    JobSummary closeWork(bool ran, bool cancelled, const std::vector<JobStatus>& final,
                         const std::string& why) override;

    static Devices devicesOf(const std::vector<Assignment>& assignments);

    const std::vector<Assignment> assignments_;
    std::unique_ptr<IpAssignmentJob> job_;
};

}  // namespace nimbrel

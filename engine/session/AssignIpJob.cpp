/*
 * Fits an IpAssignmentJob into the hooks of RunnerJob: start, cancel, the finished check and the
 * row statuses pass straight through to it. At the close it is joined, and its outcomes become an
 * IpAssignSummary that lists, for failed devices, the settings that were refused.
 */
#include "engine/session/AssignIpJob.h"

#include "engine/device/ZrnDevice.h"

namespace nimbrel {

// The base is initialised first, so the devices are read out of `request` before its assignments
// are moved away. `job_` is then built from the member, which is why `assignments_` must stay
// declared before it.
AssignIpJob::AssignIpJob(Context context, IpAssignRequest request)
    : RunnerJob(std::move(context), devicesOf(request.assignments)),
      assignments_(std::move(request.assignments)),
      job_(std::make_unique<IpAssignmentJob>(context_.manager, assignments_)) {}

// Keeps order and duplicates: entry i is the device of assignment i.
Devices AssignIpJob::devicesOf(const std::vector<Assignment>& assignments) {
    Devices devices;
    for (const Assignment& assignment : assignments) devices.push_back(assignment.device);
    return devices;
}

bool AssignIpJob::startWork(std::string&) {
    job_->start();
    return true;
}

void AssignIpJob::cancelWork() {
    job_->cancel();
}

bool AssignIpJob::workFinished() const {
    return job_->finished();
}

std::vector<JobStatus> AssignIpJob::workStatuses() const {
    std::vector<JobStatus> statuses;
    for (const IpAssignmentJob::Outcome& outcome : job_->outcomes()) statuses.push_back(outcome.status);
    return statuses;
}

JobSummary AssignIpJob::closeWork(bool, bool cancelled, const std::vector<JobStatus>&, const std::string&) {
    // The work thread has ended: this joins it at once and writes each device's audit line.
    job_->wait();
    IpAssignSummary summary;
    summary.cancelled = cancelled;
    const std::vector<IpAssignmentJob::Outcome> outcomes = job_->outcomes();
    // Outcomes and assignments are paired by index, so `job_` must report its outcomes in the
    // order of `assignments_`.
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const IpAssignmentJob::Outcome& o = outcomes[i];
        IpAssignOutcome outcome{o.device->macText(), o.status, o.ok, o.oldAddress, o.newAddress, {}};
        if (o.status == JobStatus::Failed) {
            const auto errors = o.device->setErrorsSnapshot();
            for (const SetInfoPair& triple : assignments_[i].triples) {
                // Both sides of the lookup use "section|key": section "net" with key "ip" is
                // looked up as "net|ip". A setting without an entry is left out of `refused`.
                const std::string key = triple.section + "|" + triple.key;
                if (const auto it = errors.find(key); it != errors.end())
                    outcome.refused.emplace_back(key, it->second);
            }
        }
        summary.devices.push_back(std::move(outcome));
    }
    return summary;
}

}  // namespace nimbrel

#include "engine/jobs/JobRunner.h"

#include <algorithm>

#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

JobRunner::JobRunner(SearchManager& manager, JobKind kind, Devices devices, WorkerFactory makeWorker)
    : manager_(manager), kind_(kind), devices_(std::move(devices)) {
    worker_ = makeWorker ? makeWorker(manager_, kind_, devices_)
                         : std::make_unique<MultiDeviceWorkThread>(manager_, kind_, devices_);
}

JobRunner::~JobRunner() {
    // Cancelled first, since teardown() joins the worker and would otherwise sit through the whole
    // job.
    cancel();
    teardown();
}

void JobRunner::start() {
    if (started_) return;
    started_ = true;
    // Taken before the worker starts, because a job may change a device's address and the audit
    // record names the earlier one.
    for (const DevicePtr& device : devices_) startAddresses_.push_back(device->currentIp());
    worker_->start();
}

void JobRunner::cancel() {
    if (!started_ || tornDown_) return;
    worker_->cancel();
}

bool JobRunner::finished() const {
    return !started_ || tornDown_ || worker_->finished();
}

bool JobRunner::wait(const std::stop_token& stop, ChangeSignal::Clock::time_point deadline) {
    const bool done = manager_.deviceChanges().waitUntil([this] { return finished(); }, deadline, stop);
    // After a deadline or stop request the job goes on, and the caller can wait again or cancel.
    if (done) teardown();
    return done;
}

void JobRunner::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    worker_->join();  // the statuses stay for the face to read
    // Without a start there are no start addresses to index.
    if (started_) recordOutcomes();
    for (const DevicePtr& device : devices_) device->stopDeviceThread();
}

void JobRunner::recordOutcomes() const {
    const std::string_view action = auditAction(kind_);
    if (action.empty()) return;
    const std::vector<JobStatus> final = statuses();
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        recordAudit(manager_.eventLog(), {devices_[i]->macText(), startAddresses_[i], std::string(action),
                                          i < auditDetails_.size() ? auditDetails_[i] : std::string(),
                                          std::string(jobStatusText(final[i]))});
    }
}

std::vector<JobStatus> JobRunner::statuses() const {
    return worker_->statuses();
}

int JobRunner::succeeded() const {
    const std::vector<JobStatus> now = statuses();
    return static_cast<int>(std::count(now.begin(), now.end(), JobStatus::Success));
}

}  // namespace nimbrel

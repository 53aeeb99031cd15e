#include "engine/jobs/JobRunner.h"

#include <algorithm>

#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

JobRunner::JobRunner(SearchManager& manager, std::uint16_t jobType, Devices devices, WorkerFactory makeWorker)
    : manager_(manager), jobType_(jobType), devices_(std::move(devices)) {
    worker_ = makeWorker ? makeWorker(manager_, devices_) : std::make_unique<MultiDeviceWorkThread>(manager_, devices_);
}

JobRunner::~JobRunner() {
    cancel();
    teardown();
}

void JobRunner::start() {
    if (started_) return;
    started_ = true;
    for (const DevicePtr& device : devices_) {
        startAddresses_.push_back(device->currentIp());
        device->jobType = jobType_;
        device->jobStatus = job_status::kWait;
    }
    worker_->start();
}

void JobRunner::cancel() {
    if (!started_ || tornDown_) return;
    worker_->requestTermination();
}

bool JobRunner::finished() const { return !started_ || tornDown_ || worker_->finished(); }

bool JobRunner::wait(const std::stop_token& stop, ChangeSignal::Clock::time_point deadline) {
    const bool done = manager_.deviceChanges().waitUntil([this] { return finished(); }, deadline, stop);
    if (done) teardown();
    return done;
}

void JobRunner::teardown() {
    if (tornDown_) return;
    tornDown_ = true;
    worker_.reset();  // joins the work thread
    if (started_) recordOutcomes();
    for (const DevicePtr& device : devices_) {
        device->stopDeviceThread();
        device->jobType = job_type::kNone;
    }
}

void JobRunner::recordOutcomes() const {
    const std::string_view action = auditAction(jobType_);
    if (action.empty()) return;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const ZrnDevice& device = *devices_[i];
        recordAudit(manager_.eventLog(), {device.macText(), startAddresses_[i], std::string(action),
                                          i < auditDetails_.size() ? auditDetails_[i] : std::string(),
                                          std::string(jobStatusText(device.jobStatus))});
    }
}

std::vector<std::uint8_t> JobRunner::statuses() const {
    std::vector<std::uint8_t> out;
    out.reserve(devices_.size());
    for (const DevicePtr& device : devices_) out.push_back(device->jobStatus);
    return out;
}

int JobRunner::succeeded() const {
    return static_cast<int>(std::count_if(devices_.begin(), devices_.end(), [](const DevicePtr& device) {
        return device->jobStatus == job_status::kSuccess;
    }));
}

}  // namespace nimbrel

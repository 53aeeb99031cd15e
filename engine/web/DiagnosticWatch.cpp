#include "engine/web/DiagnosticWatch.h"

#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

DiagnosticWatch::DiagnosticWatch(SearchManager& manager, WebServices& web, Devices devices,
                                 std::vector<JobStatus> shown)
    : manager_(manager), web_(web), devices_(std::move(devices)), statuses_(devices_.size()) {
    for (std::size_t i = 0; i < statuses_.size(); ++i)
        statuses_[i].restart(i < shown.size() ? shown[i] : JobStatus::Wait);
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DiagnosticWatch::~DiagnosticWatch() {
    thread_.request_stop();
    wake_.notify_all();
}

void DiagnosticWatch::requestRound() {
    {
        MutexLock guard(mutex_);
        roundWanted_ = true;
    }
    wake_.notify_all();
}

void DiagnosticWatch::requestCancel(std::size_t index) {
    {
        MutexLock guard(mutex_);
        cancels_.push_back(index);
    }
    wake_.notify_all();
}

std::vector<JobStatus> DiagnosticWatch::statuses() const {
    std::vector<JobStatus> out;
    out.reserve(statuses_.size());
    for (const JobStatusCell& status : statuses_) out.push_back(status.get());
    return out;
}

void DiagnosticWatch::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        std::vector<std::size_t> cancels;
        {
            MutexLock guard(mutex_);
            if (!wake_.wait(guard, stop, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS {
                    return roundWanted_ || !cancels_.empty();
                })) {
                return;
            }
            cancels.swap(cancels_);
            roundWanted_ = false;
        }
        busy_ = true;
        for (const std::size_t i : cancels) {
            if (stop.stop_requested() || i >= devices_.size()) break;
            ZrnDevice& device = *devices_[i];
            manager_.pinDevicePath(device);
            httpCancelDiagnostic(device, statuses_[i], web_, stop).wait();
            manager_.setDevicePath(device, PathAction::Remove);
        }
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (stop.stop_requested()) break;
            ZrnDevice& device = *devices_[i];
            manager_.pinDevicePath(device);
            httpQueryDiagnosticStatus(device, statuses_[i], web_, stop).wait();
            manager_.setDevicePath(device, PathAction::Remove);
        }
        busy_ = false;
        ++rounds_;
        manager_.deviceChanges().notify();
    }
}

}  // namespace nimbrel

#include "engine/web/DiagnosticWatch.h"

#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

DiagnosticWatch::DiagnosticWatch(SearchManager& manager, WebServices& web, Devices devices)
    : manager_(manager), web_(web), devices_(std::move(devices)) {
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

void DiagnosticWatch::requestCancel(const DevicePtr& device) {
    {
        MutexLock guard(mutex_);
        cancels_.push_back(device);
    }
    wake_.notify_all();
}

void DiagnosticWatch::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        Devices cancels;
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
        for (const DevicePtr& device : cancels) {
            if (stop.stop_requested()) break;
            manager_.pinDevicePath(*device);
            if (httpCancelDiagnostic(*device, web_, stop)) device->jobStatus = job_status::kCancelled;
            manager_.setDevicePath(*device, PathAction::Remove);
        }
        for (const DevicePtr& device : devices_) {
            if (stop.stop_requested()) break;
            manager_.pinDevicePath(*device);
            httpQueryDiagnosticStatus(*device, web_, stop);
            manager_.setDevicePath(*device, PathAction::Remove);
        }
        busy_ = false;
        ++rounds_;
        manager_.deviceChanges().notify();
    }
}

}  // namespace nimbrel

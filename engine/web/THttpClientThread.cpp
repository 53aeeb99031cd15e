#include "engine/web/THttpClientThread.h"

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"

namespace nimbrel {

THttpClientThread::THttpClientThread(SearchManager& manager, JobKind kind, Devices devices, WebServices& web,
                                     WebJobParameters parameters)
    : MultiDeviceWorkThread(manager, kind, std::move(devices)),
      web_(web),
      parameters_(std::move(parameters)) {}

THttpClientThread::~THttpClientThread() {
    // Must happen here: the worker threads call the overridden runJob and use web_, parameters_
    // and conflicts_, which end with this object.
    joinAll();
}

std::map<std::string, std::string> THttpClientThread::conflicts() const {
    MutexLock guard(conflictsMutex_);
    return conflicts_;
}

Task<bool> THttpClientThread::runJob(ZrnDevice& device, JobStatusCell& status, const std::stop_token& stop) {
    // Before the first contact; the kernel's routing lock may be held a while by others, so the
    // loop does not wait for it.
    EventLoop& loop = manager_.connectionLoop().loop();
    const std::function<bool()> pin = [this, &device] {
        manager_.pinDevicePath(device);
        return true;
    };
    co_await web_.sideCalls.call(loop, pin);
    bool result = false;
    switch (kind_) {
        case JobKind::ConfigImport: {
            std::string conflicts;
            result = co_await runImportJob(device, status, web_, stop, parameters_.filePath, kind_,
                                           "/forms/web_cfgImport", &conflicts);
            if (!conflicts.empty()) {
                MutexLock guard(conflictsMutex_);
                conflicts_[device.macText()] = conflicts;
            }
            break;
        }
        case JobKind::ConfigExport:
        case JobKind::DiagnosticsExport:
        case JobKind::DeviceInfoExport:
            result = co_await runExportJob(device, status, web_, stop, parameters_.filePath, kind_);
            break;
        case JobKind::DiagnosticsImport:
            result =
                co_await runImportJob(device, status, web_, stop, parameters_.filePath, kind_,
                                      diagnosticScriptPath(parameters_.filePath, parameters_.tftpServer));
            break;
        case JobKind::DiagnosticsView:  // the window's watch asks; nothing to run here
            result = status.set(JobStatus::Success);
            break;
        case JobKind::TimeSync:
            result = co_await runTimeSyncJob(device, status, web_, stop);
            break;
        case JobKind::NetworkInfo:
            result = co_await runNetworkInfoQuery(device, status, web_, stop);
            break;
        default:
            status.set(JobStatus::Failed);
            break;
    }
    const std::function<bool()> unpin = [this, &device] {
        manager_.setDevicePath(device, PathAction::Remove);
        return true;
    };
    co_await web_.sideCalls.call(loop, unpin);
    manager_.deviceChanges().notify(&device);
    co_return result;
}

JobRunner::WorkerFactory webJobWorker(WebServices& web, WebJobParameters parameters, int parallel) {
    return [&web, parameters = std::move(parameters), parallel](
               SearchManager& manager, JobKind kind,
               Devices devices) -> std::unique_ptr<MultiDeviceWorkThread> {
        auto thread = std::make_unique<THttpClientThread>(manager, kind, std::move(devices), web, parameters);
        thread->setParallel(parallel);
        return thread;
    };
}

std::map<std::string, std::string> importConflicts(const JobRunner& job) {
    const auto* web = dynamic_cast<const THttpClientThread*>(&job.worker());
    return web != nullptr ? web->conflicts() : std::map<std::string, std::string>();
}

}  // namespace nimbrel

#include "engine/web/THttpClientThread.h"

#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

THttpClientThread::THttpClientThread(SearchManager& manager, Devices devices, WebServices& web,
                                     WebJobParameters parameters)
    : MultiDeviceWorkThread(manager, std::move(devices)), web_(web), parameters_(std::move(parameters)) {}

THttpClientThread::~THttpClientThread() {
    joinAll();
}

std::map<std::string, std::string> THttpClientThread::conflicts() const {
    MutexLock guard(conflictsMutex_);
    return conflicts_;
}

bool THttpClientThread::runJob(ZrnDevice& device, bool, const std::stop_token& stop) {
    manager_.pinDevicePath(device);
    const std::uint16_t jobType = device.jobType;
    if (jobType != job_type::kNone) device.jobStatus = job_status::kWait;
    bool result = false;
    switch (jobType) {
        case job_type::kConfigImport: {
            std::string conflicts;
            result = runImportJob(device, web_, stop, parameters_.filePath, jobType, "/forms/web_cfgImport",
                                  &conflicts);
            if (!conflicts.empty()) {
                MutexLock guard(conflictsMutex_);
                conflicts_[device.macText()] = conflicts;
            }
            break;
        }
        case job_type::kConfigExport:
        case job_type::kDiagnosticsExport:
        case job_type::kDeviceInfoExport:
            result = runExportJob(device, web_, stop, parameters_.filePath, jobType);
            break;
        case job_type::kDiagnosticsImport:
            result = runImportJob(device, web_, stop, parameters_.filePath, jobType,
                                  diagnosticScriptPath(device, parameters_.filePath));
            break;
        case job_type::kDiagnosticsView:
            result = true;
            break;
        case job_type::kTimeSync:
            result = runTimeSyncJob(device, web_, stop);
            break;
        case job_type::kNetworkInfo:
            result = runNetworkInfoQuery(device, web_, stop);
            break;
        default:
            break;
    }
    manager_.setDevicePath(device, PathAction::Remove);
    manager_.deviceChanges().notify(&device);
    // A transfer cut by Stop is the stop's, whatever the job made of it.
    if (stop.stop_requested() && !result) device.jobStatus = job_status::kCancelled;
    if (result) {
        if (device.jobType == job_type::kDiagnosticsExport) {
            device.jobType = job_type::kDiagnosticsView;
        } else if (device.jobType != job_type::kDiagnosticsView) {
            device.jobType = job_type::kNone;
        }
    }
    return result;
}

}  // namespace nimbrel

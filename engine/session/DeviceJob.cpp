/*
 * Runs a JobRunner under the hooks of RunnerJob, for web kinds and command kinds alike. The
 * constructor prepares the runner, startWork notes the addresses and starts it, and closeWork
 * joins it and builds one outcome per device. The device list, the start addresses and the final
 * statuses are parallel lists joined by index. Devices whose certificate was refused also get a
 * CertificateChanged event at the close.
 */
#include "engine/session/DeviceJob.h"

#include <map>

#include "engine/device/ZrnDevice.h"
#include "engine/web/THttpClientThread.h"
#include "engine/web/WebServices.h"
#include "platform/MacAddress.h"

namespace nimbrel {

DeviceJob::DeviceJob(Context context, DeviceJobRequest request, WebServices* web)
    : RunnerJob(std::move(context), request.devices), kind_(request.kind), web_(web) {
    // The worker stays empty for a command kind, and for a web kind without web services. The
    // runner is built even then, so the other hooks have an object to call; startWork turns the
    // second case away.
    JobRunner::WorkerFactory worker;
    if (!isCommandJob(kind_) && web_ != nullptr) worker = webJobWorker(*web_, request.web, request.parallel);
    runner_ = std::make_unique<JobRunner>(context_.manager, kind_, devices_, std::move(worker));
    runner_->setAuditDetails(std::move(request.auditDetails));
}

bool DeviceJob::startWork(std::string& why) {
    // Noted before the check that may refuse the start, because closeWork reads
    // `startAddresses_[i]` even for a job that did not run. It also keeps the address a device had
    // at the start, should the job change it.
    for (const DevicePtr& device : devices_) startAddresses_.push_back(device->currentIp());
    if (!isCommandJob(kind_) && web_ == nullptr) {
        why = "This session has no web services";
        return false;
    }
    runner_->start();
    return true;
}

void DeviceJob::cancelWork() {
    runner_->cancel();
}

bool DeviceJob::workFinished() const {
    return runner_->finished();
}

std::vector<JobStatus> DeviceJob::workStatuses() const {
    return runner_->statuses();
}

JobSummary DeviceJob::closeWork(bool ran, bool cancelled, const std::vector<JobStatus>& final,
                                const std::string& why) {
    std::map<std::string, std::string> conflicts;
    // A runner that was not started is neither asked for conflicts nor joined.
    if (ran) {
        conflicts = importConflicts(*runner_);
        // The work thread has ended: this joins it at once and writes each device's audit line.
        runner_->wait();
    }
    DeviceJobSummary summary;
    summary.kind = kind_;
    summary.cancelled = cancelled;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const ZrnDevice& device = *devices_[i];
        DeviceOutcome outcome;
        outcome.mac = device.macText();
        outcome.ip = startAddresses_[i];
        outcome.status = final[i];
        if (outcome.status == JobStatus::Success) {
            ++summary.succeeded;
        } else {
            // After a run the reason comes from the device's own web record. Without one, every
            // device that did not succeed carries the same `why`, such as the text about missing
            // web services.
            outcome.reason = ran ? device.webRecord().lastErrorText : why;
        }
        if (const auto it = conflicts.find(outcome.mac); it != conflicts.end())
            outcome.conflicts = it->second;
        if (outcome.status == JobStatus::CertificateChanged && web_ != nullptr && web_->pins) {
            // The event pairs the pinned fingerprint with the one last refused for this MAC. The
            // old one stays empty when no pin matches.
            event::CertificateChanged changed{context_.id, outcome.mac, outcome.ip,
                                              {},          {},          event::CertificateOutcome::Refused};
            for (const CertificatePins::Pin& pin : web_->pins->pins()) {
                if (sameMac(pin.mac, outcome.mac)) changed.oldFingerprint = pin.fingerprint;
            }
            changed.newFingerprint = web_->pins->lastRefused(outcome.mac);
            context_.events.push(std::move(changed));
        }
        summary.devices.push_back(std::move(outcome));
    }
    return summary;
}

}  // namespace nimbrel

#include "engine/session/DeviceJob.h"

#include <map>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "engine/web/THttpClientThread.h"
#include "engine/web/WebServices.h"
#include "platform/MacAddress.h"

namespace nimbrel {

namespace {
constexpr std::string_view kNoWebServices = "This session has no web services";
}  // namespace

DeviceJob::DeviceJob(Context context, DeviceJobRequest request, WebServices* web)
    : context_(std::move(context)), request_(std::move(request)), web_(web) {
    JobRunner::WorkerFactory worker;
    if (!isCommandJob(request_.kind) && web_ != nullptr)
        worker = webJobWorker(*web_, request_.web, request_.parallel);
    runner_ =
        std::make_unique<JobRunner>(context_.manager, request_.kind, request_.devices, std::move(worker));
    runner_->setAuditDetails(request_.auditDetails);
    shown_.assign(request_.devices.size(), JobStatus::None);
}

DeviceJob::~DeviceJob() {
    changes_.reset();
}

void DeviceJob::start() {
    for (const DevicePtr& device : request_.devices) startAddresses_.push_back(device->currentIp());
    if (!isCommandJob(request_.kind) && web_ == nullptr) {
        // Nothing can reach the devices' pages: each fails, and says why.
        shown_.assign(shown_.size(), JobStatus::Failed);
        finish();
        return;
    }
    std::weak_ptr<std::atomic<bool>> posted = lookPosted_;
    ConnectionLoop& loop = context_.manager.connectionLoop();
    // Made before the work starts, so that no move of a status is missed.
    changes_.emplace(context_.manager.deviceChanges(), [this, posted, &loop] {
        const auto flag = posted.lock();
        if (!flag || flag->exchange(true)) return;
        // The job goes on the loop only, so a look that finds the flag gone finds the job gone.
        loop.post([this, posted] {
            if (const auto alive = posted.lock()) {
                alive->store(false);
                look();
            }
        });
    });
    started_ = true;
    runner_->start();
    look();
}

void DeviceJob::cancel() {
    if (finished_) return;
    cancelled_ = true;
    runner_->cancel();
    look();
}

void DeviceJob::look() {
    if (finished_ || !started_) return;
    const std::vector<JobStatus> now = runner_->statuses();
    for (std::size_t i = 0; i < now.size() && i < shown_.size(); ++i) {
        if (now[i] == shown_[i]) continue;
        shown_[i] = now[i];
        const ZrnDevice& device = *request_.devices[i];
        const DeviceIdentity id = device.identity();
        event::RowDetail detail{
            static_cast<int>(i) + 1, id.modelName, id.ipAddress, !isFinalJobStatus(now[i]), {}};
        if (isFinalJobStatus(now[i]) && now[i] != JobStatus::Success)
            detail.reason = device.webRecord().lastErrorText;
        context_.events.push(
            event::JobRowChanged{context_.id, id.macText, RowStatus::LoginInit, std::move(detail), now[i]});
    }
    if (runner_->finished()) finish();
}

void DeviceJob::finish() {
    if (finished_) return;
    finished_ = true;
    changes_.reset();
    std::map<std::string, std::string> conflicts;
    std::vector<JobStatus> final = shown_;
    if (started_) {
        conflicts = importConflicts(*runner_);
        // The work thread has ended: this joins it at once and writes each device's audit line.
        runner_->wait();
        final = runner_->statuses();
    }
    DeviceJobSummary summary;
    summary.kind = request_.kind;
    summary.cancelled = cancelled_;
    for (std::size_t i = 0; i < request_.devices.size(); ++i) {
        const ZrnDevice& device = *request_.devices[i];
        DeviceOutcome outcome;
        outcome.mac = device.macText();
        outcome.ip = startAddresses_[i];
        outcome.status = final[i];
        if (outcome.status == JobStatus::Success) {
            ++summary.succeeded;
        } else {
            outcome.reason = started_ ? device.webRecord().lastErrorText : std::string(kNoWebServices);
        }
        if (const auto it = conflicts.find(outcome.mac); it != conflicts.end())
            outcome.conflicts = it->second;
        if (outcome.status == JobStatus::CertificateChanged && web_ != nullptr && web_->pins) {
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
    context_.events.push(event::JobFinished{context_.id, std::move(summary)});
    context_.finished();
}

}  // namespace nimbrel

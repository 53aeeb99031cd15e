/*
 * Runs one diagnostics action over a list of devices, strictly one after another. start()
 * announces the rows and calls next(), which launches runDevice; its result is posted back to the
 * loop as deviceDone, which records the outcome and calls next() again until finish() closes the
 * job. `next_` counts the devices started and `summary_.devices` those recorded, so the two are
 * equal exactly when no device is under way. One stop source serves the whole job.
 */
#include "engine/session/DiagnosticsJob.h"

#include "engine/audit/AuditTrail.h"
#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "engine/web/WebJobs.h"
#include "engine/web/WebServices.h"

namespace nimbrel {

// `statuses_` is sized from `request_`, which must stay declared before it. It is not resized
// later, so the cell references held by a running device stay valid.
DiagnosticsJob::DiagnosticsJob(Context context, DiagnosticsRequest request, WebServices* web)
    : context_(std::move(context)),
      request_(std::move(request)),
      web_(web),
      statuses_(request_.devices.size()) {
    summary_.action = request_.action;
}

void DiagnosticsJob::start() {
    // Every row is announced as waiting before the first device starts. Row numbers count from 1,
    // so index 0 becomes row 1.
    for (std::size_t i = 0; i < request_.devices.size(); ++i) {
        statuses_[i].set(JobStatus::Wait);
        const DeviceIdentity id = request_.devices[i]->identity();
        context_.events.push(event::JobRowChanged{context_.id,
                                                  id.macText,
                                                  RowStatus::LoginInit,
                                                  {static_cast<int>(i) + 1, id.modelName, id.ipAddress, true},
                                                  JobStatus::Wait});
    }
    next();
}

void DiagnosticsJob::cancel() {
    if (finished_) return;
    summary_.cancelled = true;
    // The step under way ends at once and goes on to deviceDone; with none, nothing is left.
    stop_.request_stop();
    // With two devices started and two recorded, nothing is running and next() goes straight to
    // finish(). With two started and one recorded, the second is still under way, and its
    // deviceDone makes that call instead.
    if (summary_.devices.size() == next_) next();
}

void DiagnosticsJob::next() {
    if (finished_) return;
    // An empty list ends here on the first call. A missing `web_` does too, so runDevice can use
    // the pointer without a check.
    if (next_ >= request_.devices.size() || stop_.stop_requested() || web_ == nullptr) {
        finish();
        return;
    }
    const std::size_t index = next_++;
    runDevice(index).start([this, index](bool result) {
        // Never inside the last step of the device before.
        context_.manager.connectionLoop().post([this, index, result] { deviceDone(index, result); });
    });
}

// The steps for one device: pin the path, perform the action, remove the path. `index` is taken by
// value and so lives in the coroutine's frame across the suspensions; `device` and `status` refer
// into members, so the job must outlive the task.
Task<bool> DiagnosticsJob::runDevice(std::size_t index) {
    ZrnDevice& device = *request_.devices[index];
    JobStatusCell& status = statuses_[index];
    status.set(JobStatus::Running);
    EventLoop& loop = context_.manager.connectionLoop().loop();
    // The kernel's routing lock may be held a while by others: the loop does not wait for it.
    const std::function<bool()> pin = [this, &device] {
        context_.manager.pinDevicePath(device);
        return true;
    };
    co_await web_->sideCalls.call(loop, pin);
    // Taken from the job's shared source, so a cancel during the pinning is already visible to the
    // request that follows.
    const std::stop_token stop = stop_.get_token();
    bool result = false;
    switch (request_.action) {
        case DiagnosticsAction::Status:
            result = co_await httpQueryDiagnosticStatus(device, status, *web_, stop);
            break;
        case DiagnosticsAction::DeleteResults:
            result = co_await httpDeleteDiagnosticResults(device, status, *web_, stop);
            break;
        case DiagnosticsAction::Cancel:
            result = co_await httpCancelDiagnostic(device, status, *web_, stop);
            break;
    }
    // There is no stop check ahead of this, so a cancelled request that returns still has its path
    // removed before the next device starts.
    const std::function<bool()> unpin = [this, &device] {
        context_.manager.setDevicePath(device, PathAction::Remove);
        return true;
    };
    co_await web_->sideCalls.call(loop, unpin);
    co_return result;
}

void DiagnosticsJob::deviceDone(std::size_t index, bool result) {
    ZrnDevice& device = *request_.devices[index];
    const DeviceIdentity id = device.identity();
    const WebRecord record = device.webRecord();
    DiagnosticsOutcome outcome{id.macText, device.currentIp(), statuses_[index].get(), false, 0, {}};
    // Both signals must agree: a true result with a Failed status still counts as a failure. The
    // result count is filled in for a success and stays 0 otherwise, while the reason is set for a
    // failure alone.
    outcome.ok = result && outcome.status != JobStatus::Failed;
    if (outcome.ok) outcome.results = record.diagResultCount;
    if (!outcome.ok) outcome.reason = record.lastErrorText;
    // A status query changes nothing on record here and leaves no audit line. For the other
    // actions any outcome that is not ok is written with the Failed text, even if its row status
    // differs; a reason of "no answer" is appended as ": no answer".
    if (request_.action != DiagnosticsAction::Status) {
        // A failure says why, so that the trail does not need the error stream beside it.
        std::string said(jobStatusText(outcome.ok ? JobStatus::Success : JobStatus::Failed));
        if (!outcome.ok && !outcome.reason.empty()) said += ": " + outcome.reason;
        recordAudit(context_.manager.eventLog(),
                    {outcome.mac,
                     outcome.ip,
                     request_.action == DiagnosticsAction::DeleteResults ? "delete diagnostics results"
                                                                         : "cancel diagnostics",
                     {},
                     said});
    }
    context_.events.push(
        event::JobRowChanged{context_.id,
                             id.macText,
                             RowStatus::LoginInit,
                             {static_cast<int>(index) + 1, id.modelName, id.ipAddress, false, outcome.reason},
                             outcome.status});
    // Recorded before next() runs, because finish() takes the length of this list as the index of
    // the first device not reached.
    summary_.devices.push_back(std::move(outcome));
    next();
}

void DiagnosticsJob::finish() {
    // Guards against a second JobFinished, whichever of cancel() and deviceDone leads here.
    if (finished_) return;
    finished_ = true;
    // The devices never reached: cancelled, or failed for want of web services.
    for (std::size_t i = summary_.devices.size(); i < request_.devices.size(); ++i) {
        const ZrnDevice& device = *request_.devices[i];
        const DeviceIdentity id = device.identity();
        DiagnosticsOutcome outcome{id.macText,
                                   device.currentIp(),
                                   web_ == nullptr ? JobStatus::Failed : JobStatus::Cancelled,
                                   false,
                                   0,
                                   {}};
        if (web_ == nullptr) outcome.reason = "This session has no web services";
        context_.events.push(
            event::JobRowChanged{context_.id,
                                 id.macText,
                                 RowStatus::LoginInit,
                                 {static_cast<int>(i) + 1, id.modelName, id.ipAddress, false, outcome.reason},
                                 outcome.status});
        summary_.devices.push_back(std::move(outcome));
    }
    context_.events.push(event::JobFinished{context_.id, summary_});
    // Comes last, after the final event is queued; no member is used beyond this call.
    context_.finished();
}

}  // namespace nimbrel

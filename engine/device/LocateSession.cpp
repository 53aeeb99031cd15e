#include "engine/device/LocateSession.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

namespace {
// Longer than any connect time-out; the session's end cuts the wait short.
constexpr std::chrono::hours kAttemptWait{24};
// After the connect time-out, what the locate job gives a command to be answered.
constexpr std::chrono::seconds kAnswerWait{6};
}  // namespace

LocateSession::LocateSession(DevicePtr device, std::function<void()> connectFailed)
    : device_(std::move(device)), connectFailed_(std::move(connectFailed)) {}

LocateSession::~LocateSession() {
    end();
    // The auditor goes before the record it reads: what it has not seen is recorded as cancelled.
    auditor_.request_stop();
    if (auditor_.joinable()) auditor_.join();
}

void LocateSession::start() {
    if (started_) return;
    started_ = true;
    address_ = device_->currentIp();
    onSequence_ = device_->locate(true, false);
    device_->startDeviceThread(false);
    watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
    auditor_ = std::jthread([this](std::stop_token stop) { audit(stop); });
}

void LocateSession::watch(const std::stop_token& stop) {
    if (device_->waitAttempt(kAttemptWait, stop) && !stop.stop_requested() && device_->connectFailed()) {
        onConnectFailed_ = true;
        if (SearchManager* manager = device_->manager()) manager->deviceChanges().notify(device_.get());
        connectFailed_();
    }
}

void LocateSession::end() {
    if (!started_ || ended_) return;
    ended_ = true;
    // The watcher looks at the attempt of the "on" command only: it is gone before the next starts.
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
    offSequence_ =
        device_->locate(false, false);  // also clears keep-open, whatever became of the first attempt
    offQueued_ = true;
    device_->startDeviceThread(false);
    if (SearchManager* manager = device_->manager()) manager->deviceChanges().notify(device_.get());
}

std::optional<JobStatus> LocateSession::answerOf(std::uint32_t sequence) const {
    if (sequence == 0) return JobStatus::Failed;  // nothing could be queued
    if (const auto result = device_->getCommandResult(sequence))
        return result->status == 0 ? JobStatus::Success : JobStatus::Failed;
    return std::nullopt;
}

void LocateSession::audit(const std::stop_token& stop) {
    SearchManager* manager = device_->manager();
    if (manager == nullptr) {
        settled_ = true;
        return;
    }
    ChangeSignal& changes = manager->deviceChanges();
    const auto record = [&](const char* action, JobStatus status) {
        recordAudit(manager->eventLog(),
                    {device_->macText(), address_, action, {}, std::string(jobStatusText(status))});
    };
    // "on": its answer or the failed connect that carried it, as the locate job would see them.
    std::optional<JobStatus> on;
    changes.waitUntil(
        [&] {
            on = answerOf(onSequence_);
            if (!on && onConnectFailed_) on = JobStatus::Disconnect;
            return on.has_value() || offQueued_.load();
        },
        ChangeSignal::Clock::time_point::max(), stop);
    if (on) record("locate on", *on);
    changes.waitUntil([&] { return offQueued_.load(); }, ChangeSignal::Clock::time_point::max(), stop);

    // "off", and "on" if still open: commands not yet sent go out on the "off" attempt.
    std::optional<JobStatus> off;
    std::optional<JobStatus> lateOn;
    if (offQueued_) {
        const auto deadline = ChangeSignal::Clock::now() +
                              std::chrono::seconds(std::max(manager->connectTimeout(), 0)) + kAnswerWait;
        changes.waitUntil(
            [&] {
                off = answerOf(offSequence_);
                if (!on) lateOn = answerOf(onSequence_);
                if (device_->connectFailed()) {  // the connect of the "off" attempt
                    if (!off) off = JobStatus::Disconnect;
                    if (!on && !lateOn) lateOn = JobStatus::Disconnect;
                }
                return off.has_value() && (on || lateOn);
            },
            deadline, stop);
    }
    const JobStatus open = stop.stop_requested()      ? JobStatus::Cancelled
                           : device_->connectFailed() ? JobStatus::Disconnect
                                                      : JobStatus::Timeout;
    if (!on) record("locate on", lateOn.value_or(open));
    if (offQueued_) record("locate off", off.value_or(open));
    settled_ = true;
}

}  // namespace nimbrel

#include "engine/jobs/LocateSession.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/audit/AuditTrail.h"
#include "engine/device/DeviceHost.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

namespace {
// After the connect time-out, what the locate job gives a command to be answered.
constexpr std::chrono::seconds kAnswerWait{6};
}  // namespace

LocateSession::LocateSession(DevicePtr device, std::function<void()> connectFailed)
    : device_(std::move(device)), listener_(std::make_shared<Listener>()) {
    listener_->connectFailed = std::move(connectFailed);
}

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
    // The loop knows when the connect failed; it tells us instead of a thread waiting to see.
    device_->startDeviceThread(
        false, [listener = listener_, manager = device_->manager(), source = device_.get()](bool connected) {
            if (connected) return;
            listener->onConnectFailed = true;
            if (manager != nullptr) manager->deviceChanges().notify(source);
            MutexLock lock(listener->mutex);
            if (listener->listening && listener->connectFailed) listener->connectFailed();
        });
    auditor_ = std::jthread([this](std::stop_token stop) { audit(stop); });
}

void LocateSession::end() {
    if (!started_ || ended_) return;
    ended_ = true;
    {
        // A callback running now finishes first; none runs after this.
        MutexLock lock(listener_->mutex);
        listener_->listening = false;
    }
    offSequence_ =
        device_->locate(false, false);  // also clears keep-open, whatever became of the first attempt
    offQueued_ = true;
    device_->startDeviceThread(
        false, [listener = listener_, manager = device_->manager(), source = device_.get()](bool connected) {
            if (connected) return;
            listener->offConnectFailed = true;
            if (manager != nullptr) manager->deviceChanges().notify(source);
        });
    if (DeviceHost* manager = device_->manager()) manager->deviceChanges().notify(device_.get());
}

std::optional<JobStatus> LocateSession::answerOf(std::uint32_t sequence) const {
    if (sequence == 0) return JobStatus::Failed;  // nothing could be queued
    if (const auto result = device_->getCommandResult(sequence))
        return result->status == 0 ? JobStatus::Success : JobStatus::Failed;
    return std::nullopt;
}

void LocateSession::audit(const std::stop_token& stop) {
    DeviceHost* manager = device_->manager();
    if (manager == nullptr) {
        settled_ = true;
        return;
    }
    ChangeSignal& changes = manager->deviceChanges();
    const Listener& seen = *listener_;
    const auto record = [&](const char* action, JobStatus status) {
        recordAudit(manager->eventLog(),
                    {device_->macText(), address_, action, {}, std::string(jobStatusText(status))});
    };
    // "on": its answer or the failed connect that carried it, as the locate job would see them.
    std::optional<JobStatus> on;
    changes.waitUntil(
        [&] {
            on = answerOf(onSequence_);
            if (!on && seen.onConnectFailed) on = JobStatus::Disconnect;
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
                if (seen.offConnectFailed) {
                    if (!off) off = JobStatus::Disconnect;
                    if (!on && !lateOn) lateOn = JobStatus::Disconnect;
                }
                return off.has_value() && (on || lateOn);
            },
            deadline, stop);
    }
    const JobStatus open = stop.stop_requested() ? JobStatus::Cancelled : JobStatus::Timeout;
    if (!on) record("locate on", lateOn.value_or(open));
    if (offQueued_) record("locate off", off.value_or(open));
    settled_ = true;
}

}  // namespace nimbrel

#include "engine/jobs/LocateSession.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "engine/audit/AuditTrail.h"
#include "engine/device/ConnectionLoop.h"
#include "engine/device/DeviceHost.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

namespace {
// After the connect time-out, what the locate job gives a command to be answered.
constexpr std::chrono::seconds kAnswerWait{6};
}  // namespace

LocateSession::LocateSession(DevicePtr device, std::function<void()> connectFailed)
    : device_(std::move(device)),
      manager_(device_->manager()),
      connections_(manager_ != nullptr ? &manager_->connectionLoop() : nullptr),
      listener_(std::make_shared<Listener>()) {
    listener_->connectFailed = std::move(connectFailed);
}

LocateSession::~LocateSession() {
    end();
    if (!started_ || connections_ == nullptr) return;
    // Torn down before the record it reads goes: what is not known by now is recorded as
    // cancelled.
    connections_->runAndWait([this] {
        if (step_ != Step::Done) {
            seeOffStep();
            finishAudit(JobStatus::Cancelled);
        }
        *alive_ = false;
    });
}

void LocateSession::start() {
    if (started_) return;
    started_ = true;
    address_ = device_->currentIp();
    onSequence_ = device_->locate(true, false);
    // The loop knows when the connect failed; it tells us instead of a thread waiting to see.
    device_->startDeviceThread(
        false, [listener = listener_, manager = manager_, source = device_.get()](bool connected) {
            if (connected) return;
            listener->onConnectFailed = true;
            if (manager != nullptr) manager->deviceChanges().notify(source);
            MutexLock lock(listener->mutex);
            if (listener->listening && listener->connectFailed) listener->connectFailed();
        });
    if (connections_ == nullptr) {
        settled_ = true;
        return;
    }
    connections_->post([this, alive = alive_] {
        if (!*alive) return;
        changeLook_.emplace(manager_->deviceChanges(), connections_->loop(), [this] { look(); });
        look();
    });
}

void LocateSession::end() {
    if (!started_ || ended_) return;
    ended_ = true;
    {
        // A callback running now finishes first; none runs after this.
        MutexLock lock(listener_->mutex);
        listener_->listening = false;
    }
    const std::uint32_t off =
        device_->locate(false, false);  // also clears keep-open, whatever became of the first attempt
    device_->startDeviceThread(
        false, [listener = listener_, manager = manager_, source = device_.get()](bool connected) {
            if (connected) return;
            listener->offConnectFailed = true;
            if (manager != nullptr) manager->deviceChanges().notify(source);
        });
    if (connections_ != nullptr) {
        connections_->post([this, alive = alive_, off] {
            if (*alive) offQueued(off);
        });
    }
}

std::optional<JobStatus> LocateSession::answerOf(std::uint32_t sequence) const {
    if (sequence == 0) return JobStatus::Failed;  // nothing could be queued
    if (const auto result = device_->getCommandResult(sequence))
        return result->status == 0 ? JobStatus::Success : JobStatus::Failed;
    return std::nullopt;
}

void LocateSession::record(const char* action, JobStatus status) {
    recordAudit(manager_->eventLog(),
                {device_->macText(), address_, action, {}, std::string(jobStatusText(status))});
}

void LocateSession::offQueued(std::uint32_t sequence) {
    offSequence_ = sequence;
    offWasQueued_ = true;
    // "on" as it stands now is recorded first; if still open it is looked for with "off", whose
    // attempt carries the commands not yet sent.
    if (step_ == Step::AwaitingOn) look();
    if (step_ == Step::Done) return;
    step_ = Step::AwaitingOff;
    const auto wait = std::chrono::seconds(std::max(manager_->connectTimeout(), 0)) + kAnswerWait;
    deadline_ =
        connections_->loop().after(std::chrono::duration_cast<std::chrono::milliseconds>(wait), [this] {
            deadline_ = 0;
            seeOffStep();
            finishAudit(JobStatus::Timeout);
        });
    look();
}

void LocateSession::look() {
    switch (step_) {
        case Step::AwaitingOn:
            // "on": its answer or the failed connect that carried it, as the locate job would see them.
            on_ = answerOf(onSequence_);
            if (!on_ && listener_->onConnectFailed) on_ = JobStatus::Disconnect;
            if (on_) {
                record("locate on", *on_);
                step_ = Step::OnRecorded;
            }
            break;
        case Step::AwaitingOff:
            seeOffStep();
            if (off_ && (on_ || lateOn_)) finishAudit(JobStatus::Timeout);
            break;
        case Step::OnRecorded:
        case Step::Done:
            break;
    }
}

void LocateSession::seeOffStep() {
    if (!offWasQueued_) return;
    off_ = answerOf(offSequence_);
    if (!on_) lateOn_ = answerOf(onSequence_);
    if (listener_->offConnectFailed) {
        if (!off_) off_ = JobStatus::Disconnect;
        if (!on_ && !lateOn_) lateOn_ = JobStatus::Disconnect;
    }
}

void LocateSession::finishAudit(JobStatus open) {
    if (deadline_ != 0) connections_->loop().cancel(deadline_);
    deadline_ = 0;
    changeLook_.reset();
    if (!on_) record("locate on", lateOn_.value_or(open));
    if (offWasQueued_) record("locate off", off_.value_or(open));
    step_ = Step::Done;
    settled_ = true;
}

}  // namespace nimbrel

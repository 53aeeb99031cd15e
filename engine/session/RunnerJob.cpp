#include "engine/session/RunnerJob.h"

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

RunnerJob::RunnerJob(Context context, Devices devices)
    : context_(std::move(context)), devices_(std::move(devices)), shown_(devices_.size(), JobStatus::None) {}

RunnerJob::~RunnerJob() {
    changes_.reset();
}

void RunnerJob::start() {
    // Made before the work starts, so that no move of a status is missed.
    changes_.emplace(context_.manager.deviceChanges(), context_.manager.connectionLoop().loop(),
                     [this] { look(); });
    if (!startWork(why_)) {
        shown_.assign(shown_.size(), JobStatus::Failed);
        finish();
        return;
    }
    started_ = true;
    look();
}

void RunnerJob::cancel() {
    if (finished_) return;
    cancelled_ = true;
    if (started_) cancelWork();
    look();
}

void RunnerJob::look() {
    if (finished_ || !started_) return;
    // Asked first: once the work has finished, the statuses read after are the final ones.
    const bool done = workFinished();
    const std::vector<JobStatus> now = workStatuses();
    for (std::size_t i = 0; i < now.size() && i < shown_.size(); ++i) {
        if (now[i] == shown_[i]) continue;
        shown_[i] = now[i];
        const ZrnDevice& device = *devices_[i];
        const DeviceIdentity id = device.identity();
        event::RowDetail detail{static_cast<int>(i) + 1, id.modelName, id.ipAddress,
                                !isFinalJobStatus(now[i])};
        if (isFinalJobStatus(now[i]) && now[i] != JobStatus::Success)
            detail.reason = device.webRecord().lastErrorText;
        context_.events.push(
            event::JobRowChanged{context_.id, id.macText, RowStatus::LoginInit, std::move(detail), now[i]});
    }
    if (done) finish();
}

void RunnerJob::finish() {
    if (finished_) return;
    finished_ = true;
    changes_.reset();
    const std::vector<JobStatus> final = started_ ? workStatuses() : shown_;
    context_.events.push(event::JobFinished{context_.id, closeWork(started_, cancelled_, final, why_)});
    context_.finished();
}

}  // namespace nimbrel

#include "engine/jobs/MultiDeviceWorkThread.h"

#include <algorithm>
#include <deque>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

namespace {
// The device needs this long after a connect before it takes the first frame.
constexpr std::chrono::seconds kSettle{1};
// Devices behind a router once had a thread each, beside the local ones, whatever the job's
// parallelism; at least this many slots keep a job over a few remote sites as quick as that, and
// a device that never answers holds up one of them, not the job.
constexpr std::size_t kRoutedFloor = 8;

JobStatus statusOf(const CommandCompletion& completion) {
    switch (completion.outcome) {
        case CommandOutcome::Answered:
            return completion.result.status == 0 ? JobStatus::Success : JobStatus::Failed;
        case CommandOutcome::LoginRefused:
            return JobStatus::LoginFailed;
        case CommandOutcome::SendFailed:
            return JobStatus::Failed;
        case CommandOutcome::TimedOut:
            return JobStatus::Timeout;
        case CommandOutcome::ConnectionLost:
        case CommandOutcome::Cancelled:  // by someone else: the job's own cancel ends it first
            return JobStatus::Disconnect;
    }
    return JobStatus::Failed;
}
}  // namespace

MultiDeviceWorkThread::MultiDeviceWorkThread(SearchManager& manager, JobKind kind, Devices devices)
    : manager_(manager), kind_(kind), devices_(std::move(devices)), statuses_(devices_.size()) {
    for (JobStatusCell& status : statuses_) status.set(JobStatus::Wait);
    commands_[JobKind::Reboot] = &MultiDeviceWorkThread::rebootCommand;
    commands_[JobKind::Unlock] = &MultiDeviceWorkThread::unlockCommand;
    commands_[JobKind::LocateOn] = &MultiDeviceWorkThread::locateOnCommand;
    commands_[JobKind::LocateOff] = &MultiDeviceWorkThread::locateOffCommand;
}

MultiDeviceWorkThread::~MultiDeviceWorkThread() {
    joinAll();
}

void MultiDeviceWorkThread::joinAll() {
    cancel();
    join();
}

bool MultiDeviceWorkThread::onLoop() const {
    return manager_.connectionLoop().isInLoopThread();
}

void MultiDeviceWorkThread::start() {
    if (started_.exchange(true)) return;
    manager_.connectionLoop().post([this, alive = alive_] {
        if (*alive) begin();
    });
}

void MultiDeviceWorkThread::cancel() {
    // The statuses first: a device that finishes meanwhile finds its status final and changes
    // nothing, so each device keeps the one status shown.
    for (JobStatusCell& status : statuses_) status.cancel();
    stop_.request_stop();
    manager_.deviceChanges().notify();
    if (!started_) return;
    manager_.connectionLoop().post([this, alive = alive_] {
        if (*alive) stopOnLoop();
    });
}

void MultiDeviceWorkThread::join() {
    if (!started_) return;
    ConnectionLoop& loop = manager_.connectionLoop();
    if (onLoop()) {
        if (*alive_ && stage_ != Stage::Over) {
            stop_.request_stop();
            stopOnLoop();
            // A web device's steps would resume into a job that is gone.
            if (openLanes_ > 0) std::terminate();
            if (stage_ != Stage::Over) end();
        }
        *alive_ = false;
        return;
    }
    {
        MutexLock lock(overMutex_);
        overChanged_.wait(lock, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return over_; });
    }
    // The turn that ended the run may still be on its way out of this job's frames.
    loop.runAndWait([this] { *alive_ = false; });
}

std::vector<JobStatus> MultiDeviceWorkThread::statuses() const {
    std::vector<JobStatus> out;
    out.reserve(statuses_.size());
    for (const JobStatusCell& status : statuses_) out.push_back(status.get());
    return out;
}

void MultiDeviceWorkThread::begin() {
    stage_ = Stage::Running;
    std::vector<std::size_t> locals;  // a web job's devices on a local subnet
    std::vector<std::size_t> routed;  // a web job's devices behind a router
    const bool web = !isCommandJob(kind_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (stop_.stop_requested()) break;
        const ZrnDevice& device = *devices_[i];
        if (manager_.sharesIpWithOtherDevice(device)) {
            deferred_.push_back(i);
        } else if (web) {
            (manager_.isOnLocalSubnet(device) ? locals : routed).push_back(i);
        } else {
            dispatch(i, !manager_.isOnLocalSubnet(device));
        }
    }
    if (!stop_.stop_requested() && (!locals.empty() || !routed.empty()))
        runLanes(locals, routed, lanes(locals.size(), routed.size()));
    advance();
}

void MultiDeviceWorkThread::advance() {
    // Devices sharing an address must not be worked on beside anything that could reach the
    // wrong one: each waits for everything before it, then goes alone.
    while (stage_ == Stage::Running && openCommands_ == 0 && openLanes_ == 0) {
        if (stop_.stop_requested() || nextDeferred_ >= deferred_.size()) {
            end();
            return;
        }
        const std::size_t i = deferred_[nextDeferred_++];
        if (isCommandJob(kind_)) {
            dispatch(i, true);
        } else {
            runLanes({i}, {}, {1, 0});
        }
    }
}

void MultiDeviceWorkThread::stopOnLoop() {
    if (stage_ != Stage::Running) return;
    for (std::size_t slot = 0; slot < watched_.size(); ++slot) {
        if (!watched_[slot].open) continue;
        ZrnDevice& device = *devices_[watched_[slot].index];
        // Its completion comes now, as Cancelled, and the device's attempt goes with the job.
        device.tcpClient().cancelCommand(watched_[slot].sequence);
        device.stopDeviceThread();
    }
    // The web devices under way end their steps on the stop; the last one's slot goes on.
    advance();
}

void MultiDeviceWorkThread::end() {
    stage_ = Stage::Over;
    for (JobStatusCell& status : statuses_) status.cancel();
    for (Watched& job : watched_) {
        if (std::exchange(job.pinned, false))
            manager_.setDevicePath(*devices_[job.index], PathAction::Remove);
    }
    finished_ = true;
    manager_.deviceChanges().notify();
    // Last: a joiner off the loop may let the job go from here on.
    MutexLock lock(overMutex_);
    over_ = true;
    overChanged_.notify_all();
}

MultiDeviceWorkThread::Lanes MultiDeviceWorkThread::lanes(std::size_t locals, std::size_t routed) const {
    const std::size_t parallel = static_cast<std::size_t>(parallel_);
    const std::size_t local = std::min(parallel, locals);
    const std::size_t beside = routed == 0 ? 0 : std::min(routed, std::max(parallel - local, kRoutedFloor));
    return {static_cast<int>(local), static_cast<int>(beside)};
}

void MultiDeviceWorkThread::runLanes(const std::vector<std::size_t>& locals,
                                     const std::vector<std::size_t>& routed, Lanes slots) {
    // The local devices have a lane of their own, as wide as the job's parallelism: routed
    // devices that hang for their connect time-outs hold up only the routed lane, and the local
    // lane takes routed devices only once every local one has begun.
    struct Run : std::enable_shared_from_this<Run> {
        std::deque<std::size_t> locals;
        std::deque<std::size_t> routed;
        int slots = 0;
        std::function<void(bool localLane)> next;
    };
    if (slots.local + slots.routed == 0) return;
    ++openLanes_;
    const auto run = std::make_shared<Run>();
    run->locals.assign(locals.begin(), locals.end());
    run->routed.assign(routed.begin(), routed.end());
    run->slots = slots.local + slots.routed;
    ConnectionLoop& loop = manager_.connectionLoop();
    // Every device's job takes the job's own token: one stop reaches each device under way at
    // once, and a slot whose device ends after a stop begins no other. What the loop runs holds
    // the run; a slot's next device goes on at the loop's next turn, never inside the last step
    // of the device before.
    run->next = [this, &loop, &r = *run](bool localLane) {
        std::deque<std::size_t>& queue = localLane && !r.locals.empty() ? r.locals : r.routed;
        if (stop_.stop_requested() || queue.empty()) {
            if (--r.slots > 0) return;
            --openLanes_;
            advance();
            return;
        }
        const std::size_t index = queue.front();
        queue.pop_front();
        runWebDevice(index, stop_.get_token()).start([held = r.shared_from_this(), localLane, &loop](bool) {
            loop.post([held, localLane] { held->next(localLane); });
        });
    };
    loop.post([run, slots] {
        for (int i = 0; i < slots.local; ++i) run->next(true);
        for (int i = 0; i < slots.routed; ++i) run->next(false);
    });
}

Task<bool> MultiDeviceWorkThread::runWebDevice(std::size_t index, std::stop_token stop) {
    ZrnDevice& device = *devices_[index];
    JobStatusCell& status = statuses_[index];
    const bool succeeded = co_await runJob(device, status, stop);
    // A transfer cut by Stop is the stop's, whatever the job made of it; a status the job left
    // open has nobody to finish it, and an unfinished job did not succeed.
    if (stop.stop_requested() && !succeeded) status.cancel();
    status.set(JobStatus::Failed);
    manager_.deviceChanges().notify(&device);
    co_return succeeded;
}

void MultiDeviceWorkThread::dispatch(std::size_t index, bool wait) {
    ZrnDevice& device = *devices_[index];
    JobStatusCell& status = statuses_[index];
    if (!status.set(JobStatus::Running)) return;  // cancelled before it went out
    const std::size_t slot = watched_.size();
    watched_.push_back({index, 0, false, true});
    // The connect, the pause after it and the answer each get their time.
    CommandWatch watch{
        [this, alive = alive_, slot](const CommandCompletion& completion) {
            if (*alive) commandDone(slot, completion);
        },
        std::chrono::seconds(std::max(manager_.connectTimeout(), 0)) + kSettle + answerWait_.load()};
    std::uint32_t sequence = 0;
    if (const auto it = commands_.find(kind_); it != commands_.end()) {
        sequence = (this->*(it->second))(device, std::move(watch));
    } else if (const auto queued = queueCommand(device, std::move(watch))) {
        sequence = *queued;
    }
    if (sequence == 0) {
        // Nothing to send for this device, or nothing that could be sent: no completion comes.
        watched_[slot].open = false;
        status.set(JobStatus::Failed);
        manager_.deviceChanges().notify(&device);
        return;
    }
    watched_[slot].sequence = sequence;
    ++openCommands_;
    if (wait) {
        manager_.pinDevicePath(device);
        watched_[slot].pinned = true;
    }
    device.startDeviceThread(false);
}

void MultiDeviceWorkThread::commandDone(std::size_t slot, const CommandCompletion& completion) {
    Watched& job = watched_[slot];
    if (!job.open) return;
    job.open = false;
    --openCommands_;
    const DevicePtr& device = devices_[job.index];
    const JobStatus status = statusOf(completion);
    const bool cancelledHere = stop_.stop_requested() && completion.outcome == CommandOutcome::Cancelled;
    if (!cancelledHere) commandFinished(device, status);
    statuses_[job.index].set(status);
    if (std::exchange(job.pinned, false)) manager_.setDevicePath(*device, PathAction::Remove);
    // A device that did not answer in time is let go rather than left connecting.
    if (status == JobStatus::Timeout) device->stopDeviceThread();
    manager_.deviceChanges().notify(device.get());
    advance();
}

Task<bool> MultiDeviceWorkThread::runJob(ZrnDevice&, JobStatusCell&, const std::stop_token&) {
    co_return true;
}

std::optional<std::uint32_t> MultiDeviceWorkThread::queueCommand(ZrnDevice&, CommandWatch) {
    return std::nullopt;
}

void MultiDeviceWorkThread::commandFinished(const DevicePtr&, JobStatus) {}

std::uint32_t MultiDeviceWorkThread::rebootCommand(ZrnDevice& device, CommandWatch watch) {
    return device.reboot(false, std::move(watch));
}

std::uint32_t MultiDeviceWorkThread::unlockCommand(ZrnDevice& device, CommandWatch watch) {
    // The login that precedes the query is what unlocks the device.
    return device.queryInterfaceInfo(std::move(watch));
}

std::uint32_t MultiDeviceWorkThread::locateOnCommand(ZrnDevice& device, CommandWatch watch) {
    return device.locate(true, false, std::move(watch));
}

std::uint32_t MultiDeviceWorkThread::locateOffCommand(ZrnDevice& device, CommandWatch watch) {
    return device.locate(false, false, std::move(watch));
}

}  // namespace nimbrel

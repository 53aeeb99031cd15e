#include "engine/jobs/MultiDeviceWorkThread.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <unordered_set>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

namespace {
// The device needs this long after a connect before it takes the first frame.
constexpr std::chrono::seconds kSettle{1};
// Devices behind a router once had a thread each, beside the local ones, whatever the job's
// parallelism; at least this many slots keep a job over a few remote sites as quick as that, and
// a device that never answers holds up one of them, not the job.
constexpr std::size_t kRoutedFloor = 8;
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

void MultiDeviceWorkThread::join() {
    if (thread_.joinable()) thread_.join();
}

void MultiDeviceWorkThread::start() {
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void MultiDeviceWorkThread::cancel() {
    // The statuses first: a worker that finishes meanwhile finds its device's status final and
    // changes nothing, so each device keeps the one status shown.
    for (JobStatusCell& status : statuses_) status.cancel();
    thread_.request_stop();
    manager_.deviceChanges().notify();
}

std::vector<JobStatus> MultiDeviceWorkThread::statuses() const {
    std::vector<JobStatus> out;
    out.reserve(statuses_.size());
    for (const JobStatusCell& status : statuses_) out.push_back(status.get());
    return out;
}

void MultiDeviceWorkThread::run(const std::stop_token& stop) {
    std::vector<std::size_t> deferred;
    std::vector<std::size_t> locals;  // a web job's devices on a local subnet
    std::vector<std::size_t> routed;  // a web job's devices behind a router
    const bool web = !isCommandJob(kind_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (stop.stop_requested()) break;
        const ZrnDevice& device = *devices_[i];
        if (manager_.sharesIpWithOtherDevice(device)) {
            deferred.push_back(i);
        } else if (web) {
            (manager_.isOnLocalSubnet(device) ? locals : routed).push_back(i);
        } else {
            dispatch(i, !manager_.isOnLocalSubnet(device), stop);
        }
    }
    if (!locals.empty() || !routed.empty())
        runOnLoop(locals, routed, lanes(locals.size(), routed.size()), stop);
    // Devices sharing an address must not be worked on beside anything that could reach the
    // wrong one: each waits for everything before it, then goes alone.
    settle(started_, stop);
    for (const std::size_t i : deferred) {
        if (stop.stop_requested()) break;
        if (web) {
            runOnLoop({i}, {}, {1, 0}, stop);
            continue;
        }
        dispatch(i, true, stop);
        settle(started_, stop);
    }
    for (JobStatusCell& status : statuses_) status.cancel();
    for (Watched& job : started_) {
        if (job.pinned) manager_.setDevicePath(*devices_[job.index], PathAction::Remove);
    }
    finished_ = true;
    manager_.deviceChanges().notify();
}

MultiDeviceWorkThread::Lanes MultiDeviceWorkThread::lanes(std::size_t locals, std::size_t routed) const {
    const std::size_t parallel = static_cast<std::size_t>(parallel_);
    const std::size_t local = std::min(parallel, locals);
    const std::size_t beside = routed == 0 ? 0 : std::min(routed, std::max(parallel - local, kRoutedFloor));
    return {static_cast<int>(local), static_cast<int>(beside)};
}

void MultiDeviceWorkThread::runOnLoop(const std::vector<std::size_t>& locals,
                                      const std::vector<std::size_t>& routed, Lanes slots,
                                      const std::stop_token& stop) {
    // The local devices have a lane of their own, as wide as the job's parallelism: routed
    // devices that hang for their connect time-outs hold up only the routed lane, and the local
    // lane takes routed devices only once every local one has begun. The queues and the slots
    // are the loop's; the run thread only waits for the last slot to close.
    struct Run : std::enable_shared_from_this<Run> {
        std::deque<std::size_t> locals;
        std::deque<std::size_t> routed;
        int slots = 0;
        // Every device's job takes the run's own token: one stop reaches each device under way
        // at once, and a slot whose device ends after a stop begins no other.
        std::stop_token stop;
        std::function<void(bool localLane)> next;
        Mutex mutex;
        std::condition_variable_any ended;
        bool over NIMBREL_GUARDED_BY(mutex) = false;
    };
    if (slots.local + slots.routed == 0) return;
    const auto run = std::make_shared<Run>();
    run->locals.assign(locals.begin(), locals.end());
    run->routed.assign(routed.begin(), routed.end());
    run->slots = slots.local + slots.routed;
    run->stop = stop;
    ConnectionLoop& loop = manager_.connectionLoop();
    // What the loop runs holds the run; a slot's next device goes on at the loop's next turn,
    // never inside the last step of the device before.
    run->next = [this, &loop, &r = *run](bool localLane) {
        std::deque<std::size_t>& queue = localLane && !r.locals.empty() ? r.locals : r.routed;
        if (r.stop.stop_requested() || queue.empty()) {
            if (--r.slots > 0) return;
            MutexLock lock(r.mutex);
            r.over = true;
            r.ended.notify_all();
            return;
        }
        const std::size_t index = queue.front();
        queue.pop_front();
        runWebDevice(index, r.stop).start([held = r.shared_from_this(), localLane, &loop](bool) {
            loop.post([held, localLane] { held->next(localLane); });
        });
    };
    loop.post([run, slots] {
        for (int i = 0; i < slots.local; ++i) run->next(true);
        for (int i = 0; i < slots.routed; ++i) run->next(false);
    });
    MutexLock lock(run->mutex);
    run->ended.wait(lock, [&run]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return run->over; });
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

void MultiDeviceWorkThread::dispatch(std::size_t index, bool wait, const std::stop_token&) {
    ZrnDevice& device = *devices_[index];
    JobStatusCell& status = statuses_[index];
    if (const auto it = commands_.find(kind_); it != commands_.end()) {
        tcpCommand(index, wait, (this->*(it->second))(device));
        return;
    }
    if (const auto sequence = queueCommand(device)) {
        if (*sequence == 0) {
            status.set(JobStatus::Failed);
        } else {
            tcpCommand(index, wait, *sequence);
        }
        return;
    }
    // A command job with nothing to send for this device.
    status.set(JobStatus::Failed);
    manager_.deviceChanges().notify(&device);
}

Task<bool> MultiDeviceWorkThread::runJob(ZrnDevice&, JobStatusCell&, const std::stop_token&) {
    co_return true;
}

std::optional<std::uint32_t> MultiDeviceWorkThread::queueCommand(ZrnDevice&) {
    return std::nullopt;
}

void MultiDeviceWorkThread::commandFinished(const DevicePtr&, JobStatus) {}

std::uint32_t MultiDeviceWorkThread::rebootCommand(ZrnDevice& device) {
    return device.reboot(false);
}

std::uint32_t MultiDeviceWorkThread::unlockCommand(ZrnDevice& device) {
    // The login that precedes the query is what unlocks the device.
    return device.queryInterfaceInfo();
}

std::uint32_t MultiDeviceWorkThread::locateOnCommand(ZrnDevice& device) {
    return device.locate(true, false);
}

std::uint32_t MultiDeviceWorkThread::locateOffCommand(ZrnDevice& device) {
    return device.locate(false, false);
}

void MultiDeviceWorkThread::tcpCommand(std::size_t index, bool wait, std::uint32_t sequence) {
    ZrnDevice& device = *devices_[index];
    if (!statuses_[index].set(JobStatus::Running)) return;  // cancelled before it went out
    if (wait) manager_.pinDevicePath(device);
    Watched job{index, sequence, {}, device.tcpClient().connectionsEnded(), wait};
    // The connect, the pause after it and the answer each get their time.
    job.deadline = Clock::now() + std::chrono::seconds(std::max(manager_.connectTimeout(), 0)) + kSettle +
                   answerWait_.load();
    device.startDeviceThread(false);
    started_.push_back(std::move(job));
}

std::optional<JobStatus> MultiDeviceWorkThread::outcomeOf(const Watched& job) const {
    ZrnDevice& device = *devices_[job.index];
    if (const auto result = device.getCommandResult(job.sequence)) {
        if (result->status == 0) return JobStatus::Success;
        // A refused login fails the waiting commands with no answer of the device's own.
        if (result->command == 0 && device.loginState == LoginState::Failed) return JobStatus::LoginFailed;
        return JobStatus::Failed;
    }
    if (device.loginState == LoginState::AnswerTimeout) return JobStatus::Timeout;
    if (device.connState == ConnState::ConnectFailed || device.connectFailed()) return JobStatus::Disconnect;
    // The connection came and went without the answer.
    if (device.tcpClient().connectionsEnded() != job.connectionsEnded) return JobStatus::Disconnect;
    if (Clock::now() >= job.deadline) return JobStatus::Timeout;
    return std::nullopt;
}

void MultiDeviceWorkThread::finish(Watched& job, JobStatus status) {
    const DevicePtr& device = devices_[job.index];
    commandFinished(device, status);
    statuses_[job.index].set(status);
    if (job.pinned) {
        manager_.setDevicePath(*device, PathAction::Remove);
        job.pinned = false;
    }
    // A device that did not answer in time is let go rather than left connecting.
    if (status == JobStatus::Timeout) device->stopDeviceThread();
}

void MultiDeviceWorkThread::settle(std::vector<Watched>& watched, const std::stop_token& stop) {
    ChangeSignal::Subscription changes(manager_.deviceChanges());
    // Everything once; after that only the devices that changed, and all again when a deadline is due.
    bool scanAll = true;
    std::unordered_set<const void*> changed;
    while (true) {
        Clock::time_point nextDeadline = Clock::time_point::max();
        bool open = false;
        bool moved = false;
        for (Watched& job : watched) {
            if (isFinalJobStatus(statuses_[job.index].get())) continue;
            const bool look = scanAll || changed.contains(devices_[job.index].get());
            if (look) {
                if (const auto status = outcomeOf(job)) {
                    finish(job, *status);
                    moved = true;
                    continue;
                }
            }
            open = true;
            nextDeadline = std::min(nextDeadline, job.deadline);
        }
        if (moved) manager_.deviceChanges().notify();  // the faces see the statuses move
        if (!open || stop.stop_requested()) return;
        const std::vector<const void*> sources = changes.wait(nextDeadline, stop);
        changed = {sources.begin(), sources.end()};
        scanAll = Clock::now() >= nextDeadline;
    }
}

}  // namespace nimbrel

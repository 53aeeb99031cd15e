#include "engine/jobs/MultiDeviceWorkThread.h"

#include <algorithm>
#include <unordered_set>

#include "engine/jobs/JobStatus.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

namespace {
// The device needs this long after a connect before it takes the first frame.
constexpr std::chrono::seconds kSettle{1};
}  // namespace

MultiDeviceWorkThread::MultiDeviceWorkThread(SearchManager& manager, Devices devices)
    : manager_(manager), devices_(std::move(devices)) {
    commands_[job_type::kReboot] = &MultiDeviceWorkThread::rebootCommand;
    commands_[job_type::kUnlock] = &MultiDeviceWorkThread::unlockCommand;
    commands_[job_type::kLocateOn] = &MultiDeviceWorkThread::locateOnCommand;
    commands_[job_type::kLocateOff] = &MultiDeviceWorkThread::locateOffCommand;
}

MultiDeviceWorkThread::~MultiDeviceWorkThread() {
    joinAll();
}

void MultiDeviceWorkThread::joinAll() {
    requestTermination();
    if (thread_.joinable()) thread_.join();
    std::vector<std::jthread> workers;
    {
        MutexLock guard(workersMutex_);
        workers.swap(workers_);
    }
    workers.clear();  // joins
}

void MultiDeviceWorkThread::start() {
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void MultiDeviceWorkThread::requestTermination() {
    thread_.request_stop();
    MutexLock guard(workersMutex_);
    for (auto& worker : workers_) worker.request_stop();
}

void MultiDeviceWorkThread::run(const std::stop_token& stop) {
    Devices deferred;
    Devices locals;  // a parallel run's local devices
    for (const DevicePtr& device : devices_) {
        if (stop.stop_requested()) break;
        if (manager_.sharesIpWithOtherDevice(*device)) {
            deferred.push_back(device);
        } else if (manager_.isOnLocalSubnet(*device)) {
            if (parallel_ > 1 && device->jobType < job_type::kFirstTcpCommand) {
                locals.push_back(device);  // after every device behind a router has its thread
            } else {
                dispatch(device, false, stop);
            }
        } else if (device->jobType >= job_type::kFirstTcpCommand) {
            dispatch(device, true, stop);
        } else {
            MutexLock guard(workersMutex_);
            workers_.emplace_back([this, device](std::stop_token own) { dispatch(device, true, own); });
        }
    }
    for (const DevicePtr& device : locals) {
        if (!takeSlot(stop)) break;
        MutexLock guard(workersMutex_);
        workers_.emplace_back([this, device](std::stop_token own) {
            dispatch(device, false, own);
            giveSlot();
        });
    }
    // Devices sharing an address must not be worked on beside anything that could reach the
    // wrong one: each waits for everything before it, then goes alone.
    settle(started_, stop);
    joinWorkers();
    for (const DevicePtr& device : deferred) {
        if (stop.stop_requested()) break;
        dispatch(device, true, stop);
        settle(started_, stop);
    }
    for (const DevicePtr& device : devices_) {
        if (!isFinalJobStatus(device->jobStatus)) device->jobStatus = job_status::kCancelled;
    }
    for (Watched& job : started_) {
        if (job.pinned) manager_.setDevicePath(*job.device, PathAction::Remove);
    }
    finished_ = true;
    manager_.deviceChanges().notify();
}

void MultiDeviceWorkThread::joinWorkers() {
    std::vector<std::jthread> workers;
    {
        MutexLock guard(workersMutex_);
        workers.swap(workers_);
    }
    // Each device's thread ends its job; only a stop of the whole run cuts it short.
    for (std::jthread& worker : workers) worker.join();
}

bool MultiDeviceWorkThread::takeSlot(const std::stop_token& stop) {
    MutexLock guard(slotsMutex_);
    if (!slotFreed_.wait(guard, stop,
                         [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return busySlots_ < parallel_; })) {
        return false;
    }
    ++busySlots_;
    return true;
}

void MultiDeviceWorkThread::giveSlot() {
    {
        MutexLock guard(slotsMutex_);
        --busySlots_;
    }
    slotFreed_.notify_all();
}

void MultiDeviceWorkThread::dispatch(const DevicePtr& device, bool wait, const std::stop_token& stop) {
    if (device->jobType != job_type::kNone) device->jobStatus = job_status::kWait;
    const auto it = commands_.find(device->jobType);
    if (it != commands_.end()) {
        (this->*(it->second))(device, wait);
        return;
    }
    if (device->jobType >= job_type::kFirstTcpCommand) {
        if (const auto sequence = queueCommand(*device)) {
            if (*sequence == 0) {
                device->jobStatus = job_status::kFailed;
            } else {
                tcpCommand(device, wait, *sequence);
            }
            return;
        }
    }
    runJob(*device, wait, stop);
    // What a job leaves unfinished has nobody to finish it.
    if (!isFinalJobStatus(device->jobStatus)) {
        device->jobStatus =
            device->jobType == job_type::kNone ? job_status::kCancelled : job_status::kSuccess;
    }
}

bool MultiDeviceWorkThread::runJob(ZrnDevice&, bool, const std::stop_token&) {
    return true;
}

std::optional<std::uint32_t> MultiDeviceWorkThread::queueCommand(ZrnDevice&) { return std::nullopt; }

void MultiDeviceWorkThread::commandFinished(const DevicePtr&, std::uint8_t) {}

void MultiDeviceWorkThread::rebootCommand(const DevicePtr& device, bool wait) {
    tcpCommand(device, wait, device->reboot(false));
}

void MultiDeviceWorkThread::unlockCommand(const DevicePtr& device, bool wait) {
    // The login that precedes the query is what unlocks the device.
    tcpCommand(device, wait, device->queryInterfaceInfo());
}

void MultiDeviceWorkThread::locateOnCommand(const DevicePtr& device, bool wait) {
    tcpCommand(device, wait, device->locate(true, false));
}

void MultiDeviceWorkThread::locateOffCommand(const DevicePtr& device, bool wait) {
    tcpCommand(device, wait, device->locate(false, false));
}

void MultiDeviceWorkThread::tcpCommand(const DevicePtr& device, bool wait, std::uint32_t sequence) {
    device->jobStatus = job_status::kRunning;
    if (wait) manager_.pinDevicePath(*device);
    device->clearJobSequences();
    device->addJobSequence(sequence);
    Watched job{device, sequence, {}, device->tcpClient().connectionsEnded(), wait};
    // The connect, the pause after it and the answer each get their time.
    job.deadline = Clock::now() + std::chrono::seconds(std::max(manager_.connectTimeout(), 0)) + kSettle +
                   answerWait_.load();
    device->startDeviceThread(false);
    started_.push_back(std::move(job));
}

std::optional<std::uint8_t> MultiDeviceWorkThread::outcomeOf(const Watched& job) {
    ZrnDevice& device = *job.device;
    if (const auto result = device.getCommandResult(job.sequence)) {
        return result->status == 0 ? job_status::kSuccess : job_status::kFailed;
    }
    if (device.loginState == LoginState::AnswerTimeout) return job_status::kTimeout;
    if (device.connState == ConnState::ConnectFailed || device.connectFailed())
        return job_status::kDisconnect;
    // The connection came and went without the answer.
    if (device.tcpClient().connectionsEnded() != job.connectionsEnded) return job_status::kDisconnect;
    if (Clock::now() >= job.deadline) return job_status::kTimeout;
    return std::nullopt;
}

void MultiDeviceWorkThread::finish(Watched& job, std::uint8_t status) {
    commandFinished(job.device, status);
    job.device->jobStatus = status;
    if (job.pinned) {
        manager_.setDevicePath(*job.device, PathAction::Remove);
        job.pinned = false;
    }
    // A device that did not answer in time is let go rather than left connecting.
    if (status == job_status::kTimeout) job.device->stopDeviceThread();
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
            if (isFinalJobStatus(job.device->jobStatus)) continue;
            const bool look = scanAll || changed.contains(job.device.get());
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

/*
 * Carries a job over the manager's device list, using one run thread plus a worker thread for each
 * device that is neither on a local subnet nor sharing an address. run chooses order and threads,
 * dispatch picks the handler by jobType, and tcpCommand sends the command and may wait for the
 * answer. Stopping is cooperative: terminate_ is looked at between devices and between polls.
 */
#include "engine/MultiDeviceWorkThread.h"

#include <chrono>

#include "engine/JobStatus.h"
#include "engine/SearchManager.h"
#include "engine/ZrnDevice.h"

namespace nimbrel {

MultiDeviceWorkThread::MultiDeviceWorkThread(SearchManager& manager) : manager_(manager) {
    commands_[job_type::kReboot] = &MultiDeviceWorkThread::rebootCommand;
    commands_[job_type::kUnlock] = &MultiDeviceWorkThread::unlockCommand;
}

MultiDeviceWorkThread::~MultiDeviceWorkThread() { joinAll(); }

// The run thread is joined first because it is the one that adds workers; once it has ended the
// list cannot grow. A second call, from the base destructor after a subclass's, finds nothing left
// to join.
void MultiDeviceWorkThread::joinAll() {
    terminate_ = true;
    if (thread_.joinable()) thread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard guard(workersMutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

void MultiDeviceWorkThread::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void MultiDeviceWorkThread::run() {
    finished_ = false;
    const std::vector<ZrnDevice*> devices = manager_.jobDevices();
    deviceCount_ = static_cast<int>(devices.size());
    if (devices.empty()) return;
    std::vector<ZrnDevice*> deferred;
    for (ZrnDevice* device : devices) {
        if (terminate_) break;
        if (manager_.sharesIpWithOtherDevice(*device)) {
            deferred.push_back(device);
        } else if (manager_.isOnLocalSubnet(*device)) {
            // Without waiting, a silent device does not hold up the ones after it.
            dispatch(*device, false);
        } else {
            std::lock_guard guard(workersMutex_);
            workers_.emplace_back([this, device] { dispatch(*device, true); });
        }
    }
    for (ZrnDevice* device : deferred) {
        if (terminate_) break;
        // Waiting makes tcpCommand remove the pinned path before the next device with a shared
        // address gets its turn.
        dispatch(*device, true);
    }
    finished_ = true;
}

bool MultiDeviceWorkThread::dispatch(ZrnDevice& device, bool wait) {
    if (device.jobType != 0) device.jobStatus = job_status::kWait;
    const auto it = commands_.find(device.jobType);
    // Job types outside the table go to the virtual runJob, which in this class does nothing and
    // reports success.
    if (it == commands_.end()) return runJob(device, wait);
    return (this->*(it->second))(device, wait) >= 0;
}

bool MultiDeviceWorkThread::runJob(ZrnDevice&, bool) { return true; }

int MultiDeviceWorkThread::rebootCommand(ZrnDevice& device, bool wait) {
    return tcpCommand(device, wait, [](ZrnDevice& d) { return d.reboot(false); });
}

int MultiDeviceWorkThread::unlockCommand(ZrnDevice& device, bool wait) {
    // The login that precedes the query is what unlocks the device.
    return tcpCommand(device, wait, [](ZrnDevice& d) { return d.queryInterfaceInfo(); });
}

int MultiDeviceWorkThread::tcpCommand(ZrnDevice& device, bool wait, std::uint32_t (*send)(ZrnDevice&)) {
    device.jobStatus = job_status::kRunning;
    if (wait) manager_.pinDevicePath(device);
    // Old sequences go first, so that front() below is this command's and JobWatch does not judge
    // the device by an earlier job.
    device.clearJobSequences();
    device.addJobSequence(send(device));
    device.startDeviceThread(false);
    if (wait) {
        const auto sequences = device.jobSequencesSnapshot();
        waitForAnswer(device, sequences.front());
        manager_.setDevicePath(device, PathAction::Remove);
        device.jobStatus = job_status::kSuccess;
    }
    return 0;
}

void MultiDeviceWorkThread::waitForAnswer(ZrnDevice& device, std::uint32_t sequence) {
    // The default of 5000 ms allows 50 polls; the caller is not told whether an answer came.
    for (int waited = 0; waited < answerWait_ && !terminate_; waited += 100) {
        if (device.getCommandResult(sequence)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace nimbrel

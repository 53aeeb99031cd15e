/*
 * Runs four kinds of background work with devices, each on a single thread that start creates and
 * the destructor joins. Two of them query interface information, from one device or from the
 * broadcast registry, and end with a callback through the dispatcher. The other two take their
 * devices strictly in list or map order: SameIPThread logs in and disconnects, AssignSameIPThread
 * adds a device path, waits for an answer and removes the path. Each run sets finished_ as its
 * last step, after any callback. Devices are held by plain pointer and must outlive the thread.
 */
#include "engine/RefreshThreads.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "engine/DeviceTCPThread.h"
#include "engine/SearchManager.h"
#include "engine/UiDispatcher.h"
#include "engine/ZrnDevice.h"

namespace nimbrel {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int connectTimeoutOf(const ZrnDevice* device) {
    return device && device->manager() ? device->manager()->connectTimeout() : 10;
}

}  // namespace

QueryInfoThreadDyna::QueryInfoThreadDyna(ZrnDevice* device, UiDispatcher& ui, std::function<void(bool)> done)
    : device_(device), ui_(ui), done_(std::move(done)) {}

QueryInfoThreadDyna::~QueryInfoThreadDyna() {
    terminate_ = true;
    if (thread_.joinable()) thread_.join();
}

void QueryInfoThreadDyna::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void QueryInfoThreadDyna::run() {
    if (device_ == nullptr) {
        finished_ = true;
        return;
    }
    // The sequence number ties the wait to this query, so an answer to another command does not
    // end it.
    const std::uint32_t sequence = device_->queryInterfaceInfo();
    sleepMs(1);
    device_->startDeviceThread(false);
    const int limit = connectTimeoutOf(device_) * 1000;
    int elapsed = 0;
    while (!terminate_ && !device_->getCommandResult(sequence) && elapsed < limit) {
        sleepMs(500);
        elapsed += 500;
    }
    device_->stopDeviceThread();
    const bool timedOut = !terminate_ && !device_->getCommandResult(sequence) && elapsed >= limit;
    if (done_) ui_.runSync([this, timedOut] { done_(timedOut); });
    finished_ = true;
}

RefreshAllThread::RefreshAllThread(SearchManager& manager, UiDispatcher& ui, std::function<void()> done)
    : manager_(manager), ui_(ui), done_(std::move(done)) {}

RefreshAllThread::~RefreshAllThread() {
    terminate_ = true;
    if (thread_.joinable()) thread_.join();
}

void RefreshAllThread::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void RefreshAllThread::run() {
    sleepMs(500);
    // Each device is paired with the number of its own query, since the answers can arrive in any
    // order.
    std::vector<std::pair<ZrnDevice*, std::uint32_t>> waiting;
    {
        std::lock_guard guard(manager_.registryLock());
        for (auto& [mac, device] : manager_.registryFor(SearchMode::Broadcast)) {
            waiting.emplace_back(device.get(), device->queryInterfaceInfo());
            device->startDeviceThread(false);
        }
    }
    const int limit = manager_.connectTimeout() * 1000;
    for (int elapsed = 0; !terminate_ && !waiting.empty() && elapsed < limit; elapsed += 100) {
        std::erase_if(waiting, [this](const auto& entry) {
            if (!entry.first->getCommandResult(entry.second)) return false;
            ++answered_;
            return true;
        });
        if (waiting.empty()) break;
        sleepMs(100);
    }
    // Runs after a time-out or a requested stop too, so the device threads are stopped and the
    // callback is made however the wait ended.
    ui_.runSync([this] {
        manager_.stopAllDeviceThreads();
        if (done_) done_();
    });
    finished_ = true;
}

SameIPThread::SameIPThread(std::vector<ZrnDevice*> devices) : devices_(std::move(devices)) {}

SameIPThread::~SameIPThread() {
    terminate_ = true;
    if (thread_.joinable()) thread_.join();
}

void SameIPThread::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

// The condition is tested before each 100 ms sleep, so one that is already false costs no time. A
// limit of 15000 allows 150 sleeps; after that the caller simply goes on.
void SameIPThread::waitWhile(const std::function<bool()>& condition, int limitMs) {
    for (int waited = 0; waited < limitMs && !terminate_ && condition(); waited += 100) sleepMs(100);
}

void SameIPThread::run() {
    for (ZrnDevice* device : devices_) {
        if (terminate_) break;
        if (device->tcpThread() == nullptr) {
            // Reset before the thread starts, so that a login state left from an earlier attempt
            // cannot end the wait below too soon. A device that already has a worker keeps its
            // state and is only waited for.
            device->loginState = LoginState::NotYet;
            device->startDeviceThread(false);
            if (DeviceTCPThread* worker = device->tcpThread()) worker->waitAttempt(5000);
        }
        // Both parts must be settled: the login has an outcome and the interface information has
        // arrived. A failed login without the information therefore uses up the full 15 seconds
        // unless a stop is requested.
        waitWhile([device] { return device->loginState == LoginState::NotYet || !device->isInterfaceInfoDone(); },
                  15000);
        // The connection is closed, and given up to 15 seconds to leave Connected, before the next
        // device is started.
        if (device->connState == ConnState::Connected) {
            device->stopTcpClient();
            waitWhile([device] { return device->connState == ConnState::Connected; }, 15000);
        }
    }
    finished_ = true;
}

// The wait per device is the connection time-out but at least 20 seconds: a setting of 10 becomes
// 20, while 30 stays 30.
AssignSameIPThread::AssignSameIPThread(SearchManager& manager, std::map<std::string, ZrnDevice*> devicesByMac,
                                       std::map<std::string, std::uint32_t> sequencesByMac)
    : manager_(manager),
      devicesByMac_(std::move(devicesByMac)),
      sequencesByMac_(std::move(sequencesByMac)),
      waitSeconds_(std::max(manager.connectTimeout(), 20)) {}

// Sets no stop flag, so the join lasts until the whole list is done; three silent devices at 20
// seconds each take about a minute.
AssignSameIPThread::~AssignSameIPThread() {
    if (thread_.joinable()) thread_.join();
}

void AssignSameIPThread::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void AssignSameIPThread::run() {
    for (const auto& [mac, device] : devicesByMac_) {
        const auto it = sequencesByMac_.find(mac);
        const std::uint32_t sequence = it == sequencesByMac_.end() ? 0 : it->second;
        // The path has to be in place before the device's thread starts, and it stays until the
        // answer or the time-out. Removing it at the end of each pass, answered or not, means the
        // next device's path is added only after this one has been taken away.
        manager_.setDevicePath(*device, PathAction::Add);
        device->startDeviceThread(false);
        for (int waited = 0; waited < waitSeconds_ * 1000 && !device->getCommandResult(sequence); waited += 200) {
            sleepMs(200);
        }
        manager_.setDevicePath(*device, PathAction::Remove);
    }
    finished_ = true;
}

}  // namespace nimbrel

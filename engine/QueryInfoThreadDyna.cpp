/*
 * Sends one device an interface query on a background thread, polls for the answer, stops the
 * device's thread and reports through the dispatcher whether time ran out. The destructor requests
 * a stop and joins, so run never outlives the object.
 */
#include "engine/QueryInfoThreadDyna.h"

#include <chrono>

#include "engine/SearchManager.h"
#include "engine/UiDispatcher.h"
#include "engine/ZrnDevice.h"

namespace nimbrel {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Seconds; 10 applies when there is no device or it has no manager.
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
    const std::uint32_t sequence = device_->queryInterfaceInfo();
    sleepMs(1);
    device_->startDeviceThread(false);
    const int limit = connectTimeoutOf(device_) * 1000;
    int elapsed = 0;
    // With 10 seconds the limit is 10000 ms, or 20 sleeps of 500 ms.
    while (!terminate_ && !device_->getCommandResult(sequence) && elapsed < limit) {
        sleepMs(500);
        elapsed += 500;
    }
    device_->stopDeviceThread();
    // A requested stop is not reported as a time-out, though the callback still runs with false.
    const bool timedOut = !terminate_ && !device_->getCommandResult(sequence) && elapsed >= limit;
    if (done_) ui_.runSync([this, timedOut] { done_(timedOut); });
    finished_ = true;
}

}  // namespace nimbrel

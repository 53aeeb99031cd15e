#include "engine/device/LocateSession.h"

#include <chrono>
#include <utility>

#include "engine/device/ZrnDevice.h"

namespace nimbrel {

namespace {
// Longer than any connect time-out; the session's end cuts the wait short.
constexpr std::chrono::hours kAttemptWait{24};
}  // namespace

LocateSession::LocateSession(DevicePtr device, std::function<void()> connectFailed)
    : device_(std::move(device)), connectFailed_(std::move(connectFailed)) {}

LocateSession::~LocateSession() {
    end();
}

void LocateSession::start() {
    if (started_) return;
    started_ = true;
    device_->locate(true, false);
    device_->startDeviceThread(false);
    watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void LocateSession::watch(const std::stop_token& stop) {
    if (device_->waitAttempt(kAttemptWait, stop) && !stop.stop_requested() && device_->connectFailed())
        connectFailed_();
}

void LocateSession::end() {
    if (!started_ || ended_) return;
    ended_ = true;
    // The watcher looks at the attempt of the "on" command only: it is gone before the next starts.
    watcher_.request_stop();
    if (watcher_.joinable()) watcher_.join();
    device_->locate(false, false);  // also clears keep-open, whatever became of the first attempt
    device_->startDeviceThread(false);
}

}  // namespace nimbrel

#include "engine/device/LocateSession.h"

#include <utility>

#include "engine/device/ZrnDevice.h"

namespace nimbrel {

LocateSession::LocateSession(DevicePtr device, std::function<void()> connectFailed)
    : device_(std::move(device)), listener_(std::make_shared<Listener>()) {
    listener_->connectFailed = std::move(connectFailed);
}

LocateSession::~LocateSession() {
    end();
}

void LocateSession::start() {
    if (started_) return;
    started_ = true;
    device_->locate(true, false);
    // The loop knows when the connect failed; it tells us instead of a thread waiting to see.
    device_->startDeviceThread(false, [listener = listener_](bool connected) {
        if (connected) return;
        MutexLock lock(listener->mutex);
        if (listener->listening && listener->connectFailed) listener->connectFailed();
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
    device_->locate(false, false);  // also clears keep-open, whatever became of the first attempt
    device_->startDeviceThread(false);
}

}  // namespace nimbrel

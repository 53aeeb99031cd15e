#include "engine/jobs/AssignSameIPThread.h"

#include <algorithm>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

AssignSameIPThread::AssignSameIPThread(SearchManager& manager, std::map<std::string, DevicePtr> devicesByMac,
                                       std::map<std::string, std::uint32_t> sequencesByMac)
    : manager_(manager),
      connections_(manager.connectionLoop()),
      devicesByMac_(std::move(devicesByMac)),
      sequencesByMac_(std::move(sequencesByMac)),
      wait_(std::max(manager.connectTimeout(), 20)),
      current_(devicesByMac_.end()) {}

AssignSameIPThread::~AssignSameIPThread() {
    // Each device's turn runs to its end even when the window that started it has closed: the
    // set command is already queued, and a pinned path must not be left behind.
    if (!started_) return;
    MutexLock lock(mutex_);
    ended_.wait(lock, [this] { return finished_.load(); });
}

void AssignSameIPThread::start() {
    if (started_.exchange(true)) return;
    connections_.post([this] {
        current_ = devicesByMac_.begin();
        startDevice();
    });
}

void AssignSameIPThread::startDevice() {
    if (current_ == devicesByMac_.end()) {
        // Told under the lock: the destructor may return, and this go, once it is let go.
        MutexLock lock(mutex_);
        finished_ = true;
        ended_.notify_all();
        return;
    }
    const auto& [mac, device] = *current_;
    const auto it = sequencesByMac_.find(mac);
    sequence_ = it == sequencesByMac_.end() ? 0 : it->second;
    manager_.setDevicePath(*device, PathAction::Add);
    changeLook_.emplace(manager_.deviceChanges(), connections_.loop(), [this] { look(); });
    device->startDeviceThread(false);
    timer_ = connections_.loop().after(wait_, [this] {
        timer_ = 0;
        endDevice();
    });
    look();
}

void AssignSameIPThread::look() {
    if (current_ != devicesByMac_.end() && current_->second->getCommandResult(sequence_)) endDevice();
}

void AssignSameIPThread::endDevice() {
    if (timer_ != 0) connections_.loop().cancel(timer_);
    timer_ = 0;
    changeLook_.reset();
    manager_.setDevicePath(*current_->second, PathAction::Remove);
    ++current_;
    // On a turn of its own, so that devices answered at once do not nest calls.
    connections_.post([this] { startDevice(); });
}

}  // namespace nimbrel

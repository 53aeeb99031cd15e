#include "engine/jobs/AssignSameIPThread.h"

#include <algorithm>

#include "engine/device/ZrnDevice.h"

namespace nimbrel {

AssignSameIPThread::AssignSameIPThread(SearchManager& manager, std::map<std::string, DevicePtr> devicesByMac,
                                       std::map<std::string, std::uint32_t> sequencesByMac)
    : manager_(manager),
      devicesByMac_(std::move(devicesByMac)),
      sequencesByMac_(std::move(sequencesByMac)),
      wait_(std::max(manager.connectTimeout(), 20)) {}

AssignSameIPThread::~AssignSameIPThread() {
    if (thread_.joinable()) thread_.join();
}

void AssignSameIPThread::start() {
    if (!thread_.joinable()) thread_ = std::jthread([this] { run(); });
}

void AssignSameIPThread::run() {
    // Each device's turn runs to its end even when the window that started it has closed: the
    // set command is already queued, and a pinned path must not be left behind.
    for (const auto& [mac, device] : devicesByMac_) {
        const auto it = sequencesByMac_.find(mac);
        const std::uint32_t sequence = it == sequencesByMac_.end() ? 0 : it->second;
        manager_.setDevicePath(*device, PathAction::Add);
        device->startDeviceThread(false);
        device->waitCommandResult(sequence, ChangeSignal::Clock::now() + wait_);
        manager_.setDevicePath(*device, PathAction::Remove);
    }
    finished_ = true;
}

}  // namespace nimbrel

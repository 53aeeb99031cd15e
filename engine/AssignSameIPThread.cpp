/*
 * Works through devices that share an address on a background thread: each gets its path added,
 * its own thread started and its command answer polled for, and the path is removed before the
 * next device begins. start() launches the pass once, and the destructor waits for it to end.
 * finished() turns true only after the last device.
 */
#include "engine/AssignSameIPThread.h"

#include <algorithm>
#include <chrono>

#include "engine/SearchManager.h"
#include "engine/ZrnDevice.h"

namespace nimbrel {

AssignSameIPThread::AssignSameIPThread(SearchManager& manager, std::map<std::string, ZrnDevice*> devicesByMac,
                                       std::map<std::string, std::uint32_t> sequencesByMac)
    : manager_(manager),
      devicesByMac_(std::move(devicesByMac)),
      sequencesByMac_(std::move(sequencesByMac)),
      waitSeconds_(std::max(manager.connectTimeout(), 20)) {}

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
        manager_.setDevicePath(*device, PathAction::Add);
        device->startDeviceThread(false);
        // An unanswered command is given up after waitSeconds_, which is at least 20: that makes
        // 100 polls of 200 ms.
        for (int waited = 0; waited < waitSeconds_ * 1000 && !device->getCommandResult(sequence); waited += 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        manager_.setDevicePath(*device, PathAction::Remove);
    }
    finished_ = true;
}

}  // namespace nimbrel

/*
 * Queries the devices of the broadcast registry together and then polls them as a group, so the
 * time-out covers the whole set and not each device in turn. Stopping the workers and the callback
 * share one dispatcher call.
 */
#include "engine/RefreshAllThread.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/SearchManager.h"
#include "engine/UiDispatcher.h"
#include "engine/ZrnDevice.h"

namespace nimbrel {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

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
    std::vector<std::pair<ZrnDevice*, std::uint32_t>> waiting;
    {
        // The lock covers only the walk over the registry; the polling below works on the
        // collected pointers and sequence numbers without it.
        std::lock_guard guard(manager_.registryLock());
        for (auto& [mac, device] : manager_.registryFor(SearchMode::Broadcast)) {
            waiting.emplace_back(device.get(), device->queryInterfaceInfo());
            device->startDeviceThread(false);
        }
    }
    const int limit = manager_.connectTimeout() * 1000;
    for (int elapsed = 0; !terminate_ && !waiting.empty() && elapsed < limit; elapsed += 100) {
        // Answered devices leave the list at once, so each is counted once and the wait ends early
        // when the list is empty.
        std::erase_if(waiting, [this](const auto& entry) {
            if (!entry.first->getCommandResult(entry.second)) return false;
            ++answered_;
            return true;
        });
        if (waiting.empty()) break;
        sleepMs(100);
    }
    ui_.runSync([this] {
        manager_.stopAllDeviceThreads();
        if (done_) done_();
    });
    finished_ = true;
}

}  // namespace nimbrel

/*
 * A watcher thread waits on the manager's change subscription and merges each batch into a
 * mutex-guarded list, which the receiver of devicesChanged() empties through takeChanged().
 */
#include "gui/DeviceEvents.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace nimbrel::gui {

DeviceEvents::DeviceEvents(SearchManager& manager, QObject* parent)
    : QObject(parent), changes_(manager.deviceChanges()) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DeviceEvents::~DeviceEvents() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void DeviceEvents::run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        std::vector<const void*> batch =
            changes_.wait(ChangeSignal::Clock::now() + std::chrono::hours(1), stop);
        if (batch.empty()) continue;
        bool signal = false;
        {
            MutexLock lock(mutex_);
            for (const void* source : batch) {
                if (source != nullptr) changed_.push_back(source);
            }
            // The old flag decides: batches of 3 and 2 records before takeChanged() leave five
            // entries but one signal.
            signal = !std::exchange(pending_, true);
        }
        if (signal) emit devicesChanged();
    }
}

std::vector<const void*> DeviceEvents::takeChanged() {
    std::vector<const void*> out;
    {
        MutexLock lock(mutex_);
        // Cleared under the same lock that empties the list, so a later change raises a new
        // signal.
        pending_ = false;
        out = std::exchange(changed_, {});
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace nimbrel::gui

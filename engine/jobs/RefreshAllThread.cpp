#include "engine/jobs/RefreshAllThread.h"

#include <unordered_map>

#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"

namespace nimbrel {

namespace {
using SteadyClock = ChangeSignal::Clock;
// The pause before the first query, as the devices' command side expects after a search.
constexpr std::chrono::milliseconds kStartDelay{500};
}  // namespace

RefreshAllThread::RefreshAllThread(SearchManager& manager, std::function<void()> done)
    : manager_(manager), done_(std::move(done)) {}

RefreshAllThread::~RefreshAllThread() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void RefreshAllThread::start() {
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void RefreshAllThread::join() {
    if (thread_.joinable()) thread_.join();
}

std::vector<RefreshAllThread::Outcome> RefreshAllThread::outcomes() const {
    MutexLock guard(outcomesMutex_);
    return outcomes_;
}

void RefreshAllThread::run(const std::stop_token& stop) {
    manager_.deviceChanges().waitUntil([] { return false; }, SteadyClock::now() + kStartDelay, stop);

    ChangeSignal::Subscription changes(manager_.deviceChanges());
    const Devices devices = manager_.devices(SearchMode::Broadcast);
    std::vector<std::uint32_t> sequences;
    sequences.reserve(devices.size());
    std::unordered_map<const void*, std::size_t> indexOf;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        sequences.push_back(devices[i]->queryInterfaceInfo());
        indexOf.emplace(devices[i].get(), i);
        devices[i]->startDeviceThread(false);
    }
    std::vector<bool> answered(devices.size(), false);
    std::size_t open = devices.size();
    const auto look = [&](std::size_t i) {
        if (answered[i] || !devices[i]->getCommandResult(sequences[i])) return;
        answered[i] = true;
        --open;
        ++answered_;
    };
    for (std::size_t i = 0; i < devices.size(); ++i) look(i);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(std::max(manager_.connectTimeout(), 0));
    while (open > 0 && !stop.stop_requested() && SteadyClock::now() < deadline) {
        for (const void* source : changes.wait(deadline, stop)) {
            if (const auto it = indexOf.find(source); it != indexOf.end()) look(it->second);
        }
    }

    manager_.stopAllDeviceThreads();
    std::vector<Outcome> outcomes;
    outcomes.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto result = devices[i]->getCommandResult(sequences[i]);
        const JobStatus status = !result               ? JobStatus::Timeout
                                 : result->status == 0 ? JobStatus::Success
                                                       : JobStatus::Failed;
        outcomes.push_back({devices[i], status});
    }
    {
        MutexLock guard(outcomesMutex_);
        outcomes_ = std::move(outcomes);
    }
    finished_ = true;
    if (done_) done_();
}

}  // namespace nimbrel

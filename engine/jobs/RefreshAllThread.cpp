#include "engine/jobs/RefreshAllThread.h"

#include <algorithm>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"

namespace nimbrel {

RefreshAllThread::RefreshAllThread(SearchManager& manager, std::function<void()> done)
    : manager_(manager), connections_(manager.connectionLoop()), done_(std::move(done)) {}

RefreshAllThread::~RefreshAllThread() {
    connections_.runAndWait([this] {
        stopRequested_ = true;
        if (phase_ == Phase::Pausing) query();
        if (phase_ == Phase::Waiting) end();
        *alive_ = false;
        cancelTimer();
    });
}

void RefreshAllThread::start() {
    if (started_.exchange(true)) return;
    connections_.post([this, alive = alive_] {
        if (!*alive || phase_ != Phase::Idle) return;
        phase_ = Phase::Pausing;
        timer_ = connections_.loop().after(kStartDelay, [this] {
            timer_ = 0;
            query();
        });
    });
}

void RefreshAllThread::requestTermination() {
    connections_.post([this, alive = alive_] {
        if (!*alive || phase_ == Phase::Idle || phase_ == Phase::Ended) return;
        stopRequested_ = true;
        // A stop during the pause still queries, as the wait after it ends at once.
        if (phase_ == Phase::Pausing) query();
        if (phase_ == Phase::Waiting) end();
    });
}

void RefreshAllThread::join() {
    if (!started_) return;
    MutexLock lock(mutex_);
    ended_.wait(lock, [this] { return finished_.load(); });
}

std::vector<RefreshAllThread::Outcome> RefreshAllThread::outcomes() const {
    MutexLock guard(mutex_);
    return outcomes_;
}

void RefreshAllThread::cancelTimer() {
    if (timer_ != 0) connections_.loop().cancel(timer_);
    timer_ = 0;
}

void RefreshAllThread::query() {
    cancelTimer();
    phase_ = Phase::Waiting;
    // Made before the first query, so that no answer goes unseen.
    changes_.emplace(manager_.deviceChanges());
    changeLook_.emplace(manager_.deviceChanges(), connections_.loop(), [this] { look(); });
    devices_ = manager_.devices(SearchMode::Broadcast);
    sequences_.reserve(devices_.size());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        sequences_.push_back(devices_[i]->queryInterfaceInfo());
        indexOf_.emplace(devices_[i].get(), i);
        devices_[i]->startDeviceThread(false);
    }
    answeredAt_.assign(devices_.size(), false);
    open_ = devices_.size();
    for (std::size_t i = 0; i < devices_.size(); ++i) lookAt(i);
    const int seconds = std::max(manager_.connectTimeout(), 0);
    if (open_ == 0 || stopRequested_ || seconds == 0) {
        end();
        return;
    }
    timer_ = connections_.loop().after(std::chrono::seconds(seconds), [this] {
        timer_ = 0;
        end();
    });
}

void RefreshAllThread::look() {
    if (phase_ != Phase::Waiting) return;
    for (const void* source : changes_->take()) {
        if (const auto it = indexOf_.find(source); it != indexOf_.end()) lookAt(it->second);
    }
    if (open_ == 0) end();
}

void RefreshAllThread::lookAt(std::size_t index) {
    if (answeredAt_[index] || !devices_[index]->getCommandResult(sequences_[index])) return;
    answeredAt_[index] = true;
    --open_;
    ++answered_;
}

void RefreshAllThread::end() {
    cancelTimer();
    phase_ = Phase::Ended;
    changeLook_.reset();
    changes_.reset();
    manager_.stopAllDeviceThreads();
    std::vector<Outcome> outcomes;
    outcomes.reserve(devices_.size());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const auto result = devices_[i]->getCommandResult(sequences_[i]);
        const JobStatus status = !result               ? JobStatus::Timeout
                                 : result->status == 0 ? JobStatus::Success
                                                       : JobStatus::Failed;
        outcomes.push_back({std::move(devices_[i]), status});
    }
    devices_.clear();
    indexOf_.clear();
    {
        MutexLock guard(mutex_);
        outcomes_ = std::move(outcomes);
        finished_ = true;
    }
    ended_.notify_all();
    if (done_) done_();
}

}  // namespace nimbrel

#include "engine/web/DiagnosticWatch.h"

#include <algorithm>
#include <functional>

#include "engine/device/ConnectionLoop.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/WebJobs.h"

namespace nimbrel {

DiagnosticWatch::DiagnosticWatch(SearchManager& manager, WebServices& web, Devices devices,
                                 std::vector<JobStatus> shown)
    : manager_(manager), web_(web), devices_(std::move(devices)), statuses_(devices_.size()) {
    for (std::size_t i = 0; i < statuses_.size(); ++i)
        statuses_[i].restart(i < shown.size() ? shown[i] : JobStatus::Wait);
}

DiagnosticWatch::~DiagnosticWatch() {
    // The stop ends the transfer under way; the rounds then end at once.
    stop_.request_stop();
    {
        MutexLock guard(mutex_);
        ended_.wait(guard, [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return !running_; });
    }
    // A round due later finds nothing to run.
    manager_.connectionLoop().runAndWait([this] { manager_.connectionLoop().loop().cancel(nextRound_); });
}

void DiagnosticWatch::scheduleNextRound() {
    EventLoop& loop = manager_.connectionLoop().loop();
    loop.cancel(nextRound_);
    nextRound_ = 0;
    const std::vector<JobStatus> now = statuses();
    const bool active = std::any_of(now.begin(), now.end(), [](JobStatus status) {
        return status == JobStatus::Running || status == JobStatus::Idle;
    });
    if (!active || stop_.stop_requested()) return;
    nextRound_ = loop.after(kRoundPeriod, [this] {
        nextRound_ = 0;
        requestRound();
    });
}

void DiagnosticWatch::requestRound() {
    {
        MutexLock guard(mutex_);
        roundWanted_ = true;
    }
    wake();
}

void DiagnosticWatch::requestCancel(std::size_t index) {
    {
        MutexLock guard(mutex_);
        cancels_.push_back(index);
    }
    wake();
}

std::vector<JobStatus> DiagnosticWatch::statuses() const {
    std::vector<JobStatus> out;
    out.reserve(statuses_.size());
    for (const JobStatusCell& status : statuses_) out.push_back(status.get());
    return out;
}

void DiagnosticWatch::wake() {
    {
        MutexLock guard(mutex_);
        if (running_ || stop_.stop_requested()) return;
        running_ = true;
    }
    // The rounds say themselves when they are over; nothing of the watch is touched after that.
    manager_.connectionLoop().post([this] { rounds().start([](bool) {}); });
}

Task<bool> DiagnosticWatch::withPath(ZrnDevice& device, Task<bool> steps) {
    EventLoop& loop = manager_.connectionLoop().loop();
    const std::function<bool()> pin = [this, &device] {
        manager_.pinDevicePath(device);
        return true;
    };
    const std::function<bool()> unpin = [this, &device] {
        manager_.setDevicePath(device, PathAction::Remove);
        return true;
    };
    co_await web_.sideCalls.call(loop, pin);
    const bool done = co_await steps;
    co_await web_.sideCalls.call(loop, unpin);
    co_return done;
}

Task<bool> DiagnosticWatch::rounds() {
    const std::stop_token stop = stop_.get_token();
    while (true) {
        std::vector<std::size_t> cancels;
        {
            MutexLock guard(mutex_);
            if (stop.stop_requested() || (!roundWanted_ && cancels_.empty())) {
                // Decided under the lock that requests take: one that comes after this starts
                // the rounds anew, and the watch may go once this is said (its destructor then
                // cancels the timer on the loop).
                if (!stop.stop_requested()) scheduleNextRound();
                running_ = false;
                ended_.notify_all();
                co_return true;
            }
            cancels.swap(cancels_);
            roundWanted_ = false;
        }
        busy_ = true;
        for (const std::size_t i : cancels) {
            if (stop.stop_requested() || i >= devices_.size()) break;
            ZrnDevice& device = *devices_[i];
            Task<bool> cancel = httpCancelDiagnostic(device, statuses_[i], web_, stop);
            co_await withPath(device, std::move(cancel));
        }
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (stop.stop_requested()) break;
            ZrnDevice& device = *devices_[i];
            Task<bool> query = httpQueryDiagnosticStatus(device, statuses_[i], web_, stop);
            co_await withPath(device, std::move(query));
        }
        busy_ = false;
        ++rounds_;
        manager_.deviceChanges().notify();
    }
}

}  // namespace nimbrel

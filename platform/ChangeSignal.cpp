#include "platform/ChangeSignal.h"

#include <algorithm>
#include <utility>

namespace nimbrel {

ChangeSignal::Subscription::Subscription(ChangeSignal& signal) : signal_(signal) {
    MutexLock lock(signal_.mutex_);
    signal_.subscribers_.push_back(this);
}

ChangeSignal::Subscription::~Subscription() {
    MutexLock lock(signal_.mutex_);
    std::erase(signal_.subscribers_, this);
}

std::vector<const void*> ChangeSignal::Subscription::wait(Clock::time_point deadline,
                                                          const std::stop_token& stop) {
    MutexLock lock(signal_.mutex_);
    signal_.wakeup_.wait_until(lock, stop, deadline,
                               [this]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return !changed_.empty(); });
    return std::exchange(changed_, {});
}

std::vector<const void*> ChangeSignal::Subscription::take() {
    MutexLock lock(signal_.mutex_);
    return std::exchange(changed_, {});
}

ChangeSignal::Listener::Listener(ChangeSignal& signal, std::function<void()> onChange)
    : signal_(signal), onChange_(std::move(onChange)) {
    MutexLock lock(signal_.listenersMutex_);
    signal_.listeners_.push_back(this);
}

ChangeSignal::Listener::~Listener() {
    MutexLock lock(signal_.listenersMutex_);
    std::erase(signal_.listeners_, this);
}

void ChangeSignal::wake() {
    wakeup_.notify_all();
    MutexLock lock(listenersMutex_);
    for (Listener* listener : listeners_) listener->onChange_();
}

namespace {

// The calling thread's open BatchWakes and the signals it has held wakes for.
thread_local int batchDepth = 0;
thread_local std::vector<ChangeSignal*> heldWakes;

}  // namespace

ChangeSignal::~ChangeSignal() {
    std::erase(heldWakes, this);
}

ChangeSignal::BatchWakes::BatchWakes() {
    ++batchDepth;
}

ChangeSignal::BatchWakes::~BatchWakes() {
    if (--batchDepth > 0) return;
    for (ChangeSignal* signal : std::exchange(heldWakes, {})) signal->wake();
}

void ChangeSignal::notify(const void* source) {
    {
        MutexLock lock(mutex_);
        ++version_;
        for (Subscription* subscriber : subscribers_) subscriber->changed_.push_back(source);
    }
    if (batchDepth > 0) {
        if (std::find(heldWakes.begin(), heldWakes.end(), this) == heldWakes.end()) heldWakes.push_back(this);
        return;
    }
    wake();
}

bool ChangeSignal::waitUntil(const std::function<bool()>& done, Clock::time_point deadline,
                             const std::stop_token& stop) {
    while (true) {
        std::uint64_t seen;
        {
            MutexLock lock(mutex_);
            seen = version_;
        }
        // Checked outside the lock; a change after this check moves the version on, so the wait
        // below returns at once rather than missing it.
        if (done()) return true;
        if (stop.stop_requested() || Clock::now() >= deadline) return false;
        MutexLock lock(mutex_);
        wakeup_.wait_until(lock, stop, deadline,
                           [&]() NIMBREL_NO_THREAD_SAFETY_ANALYSIS { return version_ != seen; });
    }
}

}  // namespace nimbrel

#include "service/http/EventSubscription.h"

#include <utility>

namespace nimbrel::service {

void EventSubscription::setNotify(std::function<void()> notify) {
    bool wakeNow = false;
    std::function<void()> previous;  // let go of outside the lock
    {
        MutexLock hold(lock_);
        previous.swap(notify_);
        notify_ = notify;
        wakeNow = !queue_.empty() || ended_;
    }
    if (wakeNow && notify) notify();
}

EventSubscription::Batch EventSubscription::take(std::size_t maxBytes) {
    Batch batch;
    std::deque<std::shared_ptr<const std::string>> taken;
    MutexLock hold(lock_);
    std::size_t bytes = 0;
    while (!queue_.empty() && (bytes == 0 || bytes + queue_.front()->size() <= maxBytes)) {
        bytes += queue_.front()->size();
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    queuedBytes_ -= bytes;
    batch.ended = ended_ && queue_.empty();
    batch.dropped = dropped_;
    hold.unlock();
    batch.bytes.reserve(bytes);
    for (const auto& frame : taken) batch.bytes += *frame;
    return batch;
}

void EventSubscription::cancel() {
    std::deque<std::shared_ptr<const std::string>> freed;  // let go of outside the lock
    std::function<void()> notify;
    MutexLock hold(lock_);
    cancelled_ = true;
    freed.swap(queue_);
    queuedBytes_ = 0;
    notify.swap(notify_);
    hold.unlock();
}

bool EventSubscription::cancelled() const {
    MutexLock hold(lock_);
    return cancelled_;
}

EventSubscription::Push EventSubscription::push(std::shared_ptr<const std::string> frame) {
    std::deque<std::shared_ptr<const std::string>> freed;  // let go of outside the lock
    MutexLock hold(lock_);
    if (ended_ || cancelled_) return Push::Gone;
    if (queuedBytes_ + frame->size() > byteLimit_) {
        ended_ = true;
        dropped_ = true;
        freed.swap(queue_);
        queuedBytes_ = 0;
        hold.unlock();
        return Push::Dropped;
    }
    const bool wasEmpty = queue_.empty();
    queuedBytes_ += frame->size();
    queue_.push_back(std::move(frame));
    return wasEmpty ? Push::Woke : Push::Queued;
}

void EventSubscription::end() {
    MutexLock hold(lock_);
    ended_ = true;
}

std::function<void()> EventSubscription::notifier() const {
    MutexLock hold(lock_);
    return notify_;
}

}  // namespace nimbrel::service

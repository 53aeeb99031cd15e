#include "engine/session/EventQueue.h"

#include <utility>

namespace nimbrel {

void EventQueue::push(SessionEvent event) {
    bool first;
    {
        MutexLock lock(mutex_);
        first = events_.empty();
        events_.push_back(std::move(event));
    }
    if (!first) return;
    MutexLock lock(notifyMutex_);
    if (notify_) notify_();
}

std::vector<SessionEvent> EventQueue::drain() {
    MutexLock lock(mutex_);
    return std::exchange(events_, {});
}

void EventQueue::setNotify(std::function<void()> notify) {
    MutexLock lock(notifyMutex_);
    notify_ = std::move(notify);
    bool waiting;
    {
        MutexLock events(mutex_);
        waiting = !events_.empty();
    }
    if (waiting && notify_) notify_();
}

}  // namespace nimbrel

#include "gui/QueuedCalls.h"

#include <QMetaObject>

namespace nimbrel::gui {

void QueuedCalls::post(std::function<void()> function) {
    bool wake = false;
    {
        MutexLock lock(mutex_);
        wake = pending_.empty();
        pending_.push_back(std::move(function));
    }
    // By name: Qt makes the queued call inside its own library, so nothing of ours is allocated
    // on this thread and read on the other behind Qt's lock.
    if (wake) QMetaObject::invokeMethod(this, "runPending", Qt::QueuedConnection);
}

void QueuedCalls::runPending() {
    std::deque<std::function<void()>> due;
    {
        MutexLock lock(mutex_);
        due.swap(pending_);
    }
    for (std::function<void()>& function : due) function();
}

}  // namespace nimbrel::gui

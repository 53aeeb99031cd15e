#pragma once
// The one queue of a session's events: the loop pushes, a face drains on its own thread. The
// notify callback runs on the pushing thread when the queue turns non-empty, and must only hand
// the face a wake (a queued call, a condition); the face then drains everything at once.

#include <functional>
#include <vector>

#include "engine/session/SessionEvent.h"
#include "platform/ThreadAnnotations.h"

namespace nimbrel {

class EventQueue {
  public:
    void push(SessionEvent event);
    /// Everything pushed since the last drain, in order.
    std::vector<SessionEvent> drain();
    /// Replaces the callback; an empty one leaves the face to drain when it likes. Called at once
    /// when events wait already.
    void setNotify(std::function<void()> notify);

  private:
    // Held while the callback runs, so that a face replacing it knows the old one has returned.
    Mutex notifyMutex_ NIMBREL_ACQUIRED_BEFORE(mutex_);
    std::function<void()> notify_ NIMBREL_GUARDED_BY(notifyMutex_);
    Mutex mutex_;
    std::vector<SessionEvent> events_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel

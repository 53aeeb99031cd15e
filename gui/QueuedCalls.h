#pragma once
// Functions that other threads hand to the thread of this object, run there later in the order
// they came: the way engine threads reach the windows. The one who posts must stop posting before
// the object goes; what is pending then is dropped with it.
//
// The functions wait in a queue of our own under our own lock, and only a wake with no values
// crosses Qt's event queue. Qt as Debian builds it is not instrumented for ThreadSanitizer, which
// therefore cannot see the lock that orders a queued call after the code that queued it; a value
// carried by such a call would be reported as a race.

#include <QObject>
#include <deque>
#include <functional>

#include "platform/ThreadAnnotations.h"

namespace nimbrel::gui {

class QueuedCalls : public QObject {
    Q_OBJECT
  public:
    explicit QueuedCalls(QObject* parent = nullptr) : QObject(parent) {}

    /// Any thread.
    void post(std::function<void()> function) NIMBREL_EXCLUDES(mutex_);

  private slots:
    void runPending() NIMBREL_EXCLUDES(mutex_);

  private:
    Mutex mutex_;
    std::deque<std::function<void()>> pending_ NIMBREL_GUARDED_BY(mutex_);
};

}  // namespace nimbrel::gui

/*
 * Runs steps on the thread of a context object, and lets a thread wait while its events are still
 * handled.
 */
#include "gui/QtUiDispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace nimbrel::gui {

QtUiDispatcher::QtUiDispatcher(QObject* context)
    : context_(context ? context : QCoreApplication::instance()) {}

void QtUiDispatcher::runSync(const std::function<void()>& step) {
    if (QThread::currentThread() == context_->thread()) {
        step();
        return;
    }
    // Blocks until the step has run, so the captured reference stays valid. On the context's own
    // thread this would deadlock, hence the direct call above.
    QMetaObject::invokeMethod(
        context_, [&step] { step(); }, Qt::BlockingQueuedConnection);
}

bool pumpEventsUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace nimbrel::gui

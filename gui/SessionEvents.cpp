#include "gui/SessionEvents.h"

#include <QMetaObject>

namespace nimbrel::gui {

SessionEvents::SessionEvents(SessionHandle session, QObject* parent) : QObject(parent), session_(session) {
    // Runs on an engine thread: only a queued call crosses; a call queued for an object that is
    // gone by then is dropped by Qt.
    // By name, so that nothing of ours crosses behind Qt's lock (see gui/QueuedCalls.h): the
    // events themselves wait in the session's queue.
    session_.setNotify([this] { QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection); });
}

SessionEvents::~SessionEvents() {
    // Returns once a notify under way has returned.
    session_.setNotify({});
}

void SessionEvents::drain() {
    for (const SessionEvent& event : session_.drainEvents()) emit happened(event);
}

}  // namespace nimbrel::gui

#include "gui/SessionEvents.h"

#include <QMetaObject>

namespace nimbrel::gui {

SessionEvents::SessionEvents(SessionHandle session, QObject* parent) : QObject(parent), session_(session) {
    // Runs on an engine thread: only a queued call crosses; a call queued for an object that is
    // gone by then is dropped by Qt.
    // By name, so that nothing of ours crosses behind Qt's lock (see gui/QueuedCalls.h): the
    // events themselves wait in the session's queue.
    session_.setNotify([this] { QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection); });
    // The windows' rows and enabling follow the records, whatever changes them.
    session_.followDevices();
}

SessionEvents::~SessionEvents() {
    // Returns once a notify under way has returned.
    session_.setNotify({});
}

void SessionEvents::drain() {
    const std::vector<SessionEvent> events = session_.drainEvents();
    if (events.empty()) return;
    for (const SessionEvent& event : events) emit happened(event);
    emit drained();
}

}  // namespace nimbrel::gui

#include "gui/SessionEvents.h"

#include <QMetaObject>

namespace nimbrel::gui {

SessionEvents::SessionEvents(SessionHandle session, QObject* parent) : QObject(parent), session_(session) {
    // Runs on an engine thread: only a queued call crosses; a call queued for an object that is
    // gone by then is dropped by Qt.
    session_.setNotify(
        [this] { QMetaObject::invokeMethod(this, &SessionEvents::drain, Qt::QueuedConnection); });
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

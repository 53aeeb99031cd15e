#include "gui/SessionEvents.h"

#include <QMetaObject>

namespace nimbrel::gui {

SessionEvents::SessionEvents(SessionHandle session, QObject* parent) : QObject(parent), session_(session) {
    // Runs on an engine thread: only a queued call crosses; a call queued for an object that is
    // gone by then is dropped by Qt.
    session_.setNotify(
        [this] { QMetaObject::invokeMethod(this, &SessionEvents::drain, Qt::QueuedConnection); });
}

SessionEvents::~SessionEvents() {
    // Returns once a notify under way has returned.
    session_.setNotify({});
}

void SessionEvents::drain() {
    for (const SessionEvent& event : session_.drainEvents()) emit happened(event);
}

}  // namespace nimbrel::gui

#pragma once
// The one place where the engine session's threads meet Qt: the session's notify becomes one
// queued call to this object, which drains the queue on the Qt thread and hands each event to
// the windows that follow it. Windows talk to the session through handle().

#include <QObject>

#include "engine/session/SessionEvent.h"
#include "engine/session/SessionHandle.h"

namespace nimbrel::gui {

class SessionEvents : public QObject {
    Q_OBJECT
  public:
    /// Takes the session's notify for as long as it lives, and asks it to follow the devices.
    explicit SessionEvents(SessionHandle session, QObject* parent = nullptr);
    ~SessionEvents() override;

    SessionHandle& handle() { return session_; }

  signals:
    /// On the Qt thread, in the order the engine reported.
    void happened(const nimbrel::SessionEvent& event);
    /// After the events of one drain: what a window works out once for many events goes here.
    void drained();

  private slots:
    void drain();

  private:
    SessionHandle session_;
};

}  // namespace nimbrel::gui

#pragma once
// The locate session of one device, as seen from the event loop: a failed connect arrives as a
// signal.

#include <QObject>
#include <memory>

#include "engine/jobs/LocateSession.h"

namespace nimbrel::gui {

class LocateRunner : public QObject {
    Q_OBJECT
  public:
    explicit LocateRunner(DevicePtr device, QObject* parent = nullptr);
    ~LocateRunner() override;
    /// Switches the signal on.
    void start();
    /// Switches it off; only the first call does anything.
    void end();
    /// Both commands have their outcome in the audit trail.
    bool settled() const { return session_->settled(); }

  signals:
    /// Emitted from the connection loop's thread; delivered on the window's thread.
    void connectFailed();

  private:
    std::unique_ptr<LocateSession> session_;
};

}  // namespace nimbrel::gui

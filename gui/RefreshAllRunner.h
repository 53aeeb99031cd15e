#pragma once
// "Refresh All" as seen from the event loop: the engine job's end arrives as a signal.

#include <QObject>
#include <memory>

#include "engine/jobs/RefreshAllThread.h"

namespace nimbrel::gui {

class RefreshAllRunner : public QObject {
    Q_OBJECT
  public:
    explicit RefreshAllRunner(SearchManager& manager, QObject* parent = nullptr);
    ~RefreshAllRunner() override;
    void start();
    /// Asks the job to end and waits for that; every wait of the job gives way at once.
    void stop();

  signals:
    /// Emitted from the connection loop's thread; delivered on the window's thread.
    void finished();

  private:
    std::unique_ptr<RefreshAllThread> thread_;
};

}  // namespace nimbrel::gui

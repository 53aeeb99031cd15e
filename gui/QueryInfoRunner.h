#pragma once
// The information query of one device, as seen from the event loop: the engine thread's end
// arrives as a signal.

#include <QObject>
#include <memory>

#include "engine/device/QueryInfoThreadDyna.h"

namespace nimbrel::gui {

class QueryInfoRunner : public QObject {
    Q_OBJECT
  public:
    explicit QueryInfoRunner(DevicePtr device, QObject* parent = nullptr);
    ~QueryInfoRunner() override;
    void start();
    /// Asks the thread to end and waits for it; every wait of the thread gives way at once.
    void stop();

  signals:
    /// Emitted from the engine thread; delivered on the window's thread.
    void finished(bool timedOut);

  private:
    std::unique_ptr<QueryInfoThreadDyna> thread_;
};

}  // namespace nimbrel::gui

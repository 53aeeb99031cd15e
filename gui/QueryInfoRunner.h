#pragma once
// The information query of one device, as seen from the event loop: the engine thread's end
// arrives as a signal.

#include <QObject>
#include <memory>

#include "engine/QueryInfoThreadDyna.h"

namespace nimbrel::gui {

class QueryInfoRunner : public QObject {
    Q_OBJECT
  public:
    QueryInfoRunner(ZrnDevice* device, UiDispatcher& ui, QObject* parent = nullptr);
    ~QueryInfoRunner() override;
    void start();
    /// Asks the thread to end and keeps the event loop going until it has.
    void stop();

  signals:
    void finished(bool timedOut);

  private:
    std::unique_ptr<QueryInfoThreadDyna> thread_;
};

}  // namespace nimbrel::gui

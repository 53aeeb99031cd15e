#pragma once
// "Refresh All" as seen from the event loop: the engine thread's end arrives as a signal.

#include <QObject>
#include <memory>

#include "engine/RefreshAllThread.h"

namespace nimbrel::gui {

class RefreshAllRunner : public QObject {
    Q_OBJECT
  public:
    RefreshAllRunner(SearchManager& manager, UiDispatcher& ui, QObject* parent = nullptr);
    ~RefreshAllRunner() override;
    void start();
    /// Asks the thread to end and keeps the event loop going until it has.
    void stop();

  signals:
    void finished();

  private:
    std::unique_ptr<RefreshAllThread> thread_;
};

}  // namespace nimbrel::gui

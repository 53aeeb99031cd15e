#pragma once
// Runs an engine thread's step on the GUI thread and waits for it.

#include <QObject>
#include <functional>

#include "engine/UiDispatcher.h"

namespace nimbrel::gui {

class QtUiDispatcher final : public UiDispatcher {
  public:
    /// Steps run on the thread of `context` (the application object when none is given).
    explicit QtUiDispatcher(QObject* context = nullptr);
    void runSync(const std::function<void()>& step) override;

  private:
    QObject* context_;
};

/// Keeps the event loop going until `done` holds or `limitMs` passed; true when `done` holds. A
/// window waits for an engine thread this way, since the thread may be waiting for a step the
/// loop is to run.
bool pumpEventsUntil(const std::function<bool()>& done, int limitMs);

}  // namespace nimbrel::gui

#pragma once
// "Login": the default-login sweep after a search, one status row per device. The sweep is an
// engine job; the window starts it when it shows and follows its events (the rows as the devices
// report, the progress of its one-second time limit, the close).

#include <QDialog>
#include <memory>
#include <vector>

#include "engine/jobs/DefaultLoginSweep.h"
#include "engine/session/SessionEvent.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace nimbrel::gui {

class SessionEvents;

class TDefaultLoginForm : public QDialog {
    Q_OBJECT
  public:
    TDefaultLoginForm(SessionEvents& session, Prompter& prompter,
                      std::unique_ptr<SweepWorkers> workers = nullptr, QWidget* parent = nullptr);
    ~TDefaultLoginForm() override;

    void setRegistryMode(SearchMode mode) { registry_ = mode; }
    /// How the sweep closed, once its end has arrived; None before.
    DefaultLoginSweep::CloseReason closeReason() const { return reason_; }
    /// The sweep's ticks so far, as its progress reported them.
    int tickCount() const { return ticks_; }
    void btnStopClick();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void reject() override;

  private:
    void onEvent(const SessionEvent& event);
    void showRows();
    /// Ends the sweep if it still runs.
    void cancelJob();

    SessionEvents& session_;
    Prompter& prompter_;
    std::unique_ptr<SweepWorkers> workers_;
    SearchMode registry_ = SearchMode::Broadcast;
    JobId job_ = 0;
    bool finished_ = false;
    DefaultLoginSweep::CloseReason reason_ = DefaultLoginSweep::CloseReason::None;
    int ticks_ = 0;
    std::vector<event::JobRowChanged> rows_;  // in list order
    QLabel* lblProgress_;
    QProgressBar* progressBar_;
    QTableWidget* listView_;
    QPushButton* btnStop_;
};

}  // namespace nimbrel::gui

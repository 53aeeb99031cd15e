#pragma once
// "Login": the default-login sweep after a search, one status row per device. The rows follow the
// devices' reports; the one-second tick is the sweep's time limit and its progress bar.

#include <QDialog>
#include <QTimer>
#include <memory>

#include "engine/jobs/DefaultLoginSweep.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace nimbrel::gui {

class DeviceEvents;

class TDefaultLoginForm : public QDialog {
    Q_OBJECT
  public:
    TDefaultLoginForm(SearchManager& manager, Prompter& prompter,
                      std::unique_ptr<SweepWorkers> workers = nullptr, QWidget* parent = nullptr);
    ~TDefaultLoginForm() override;

    void setRegistryMode(SearchMode mode) { sweep_.setRegistryMode(mode); }
    const DefaultLoginSweep& sweep() const { return sweep_; }
    void tick();
    void btnStopClick();
    /// The tick's timer; a test stops it to see the window follow the devices alone.
    QTimer& timer() { return timer_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void reject() override;

  private:
    void showRows();
    void onDevicesChanged();

    Prompter& prompter_;
    DefaultLoginSweep sweep_;
    QLabel* lblProgress_;
    QProgressBar* progressBar_;
    QTableWidget* listView_;
    QPushButton* btnStop_;
    QTimer timer_;
    DeviceEvents* events_;
};

}  // namespace nimbrel::gui

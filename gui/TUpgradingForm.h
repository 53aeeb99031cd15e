#pragma once
// "Upgrade": every device of an upgrade with its status, ticked once a second through the
// engine's upgrade session; accepted with the devices chosen for the reboot, rejected on Cancel.

#include <QDialog>
#include <QTimer>
#include <memory>

#include "engine/upgrade/UpgradeSession.h"

class QPushButton;
class QTreeWidget;

namespace nimbrel {
class Prompter;
}

namespace nimbrel::gui {

class TUpgradingForm : public QDialog {
    Q_OBJECT
  public:
    TUpgradingForm(SearchManager& manager, Prompter& prompter, Devices devices, FirmwareFile file,
                   UpgradeWaits waits, QWidget* parent = nullptr);
    ~TUpgradingForm() override;

    void tick();
    /// The checked devices, once "Reboot" was confirmed.
    const Devices& rebootList() const { return rebootList_; }
    UpgradeSession& session() { return *session_; }
    const QTimer& timer() const { return timer_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Cancel, Escape and closing the window

  private:
    void cancelAction();
    void rebootClicked();
    void listClicked();

    Prompter& prompter_;
    std::unique_ptr<UpgradeSession> session_;
    QTreeWidget* listView_;
    QPushButton* btnReboot_;
    QTimer timer_;
    Devices rebootList_;
    bool closing_ = false;  // the close handler is detached
};

}  // namespace nimbrel::gui

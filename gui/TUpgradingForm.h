#pragma once
// "Upgrade": every device of an upgrade with its attempts and status. The rows follow the devices'
// reports (an accepted start hands its transfer over at once); the one-second tick is the
// session's supervision round (time-outs, size and progress queries). "Retry Failed" starts the
// failed devices again with the same file. Accepted with the devices chosen for the reboot,
// rejected on Cancel; either way the upgrade goes into the history when `historyFolder` is given.

#include <QDialog>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/upgrade/UpgradeSequence.h"

class QPushButton;
class QTreeWidget;

namespace nimbrel {
class Prompter;
}

namespace nimbrel::gui {

class DeviceEvents;

class TUpgradingForm : public QDialog {
    Q_OBJECT
  public:
    TUpgradingForm(UpgradeSequence& sequence, Prompter& prompter, Devices devices,
                   std::optional<std::filesystem::path> historyFolder = std::nullopt,
                   QWidget* parent = nullptr);
    ~TUpgradingForm() override;

    void tick();
    /// The checked devices, once "Reboot" was confirmed.
    const Devices& rebootList() const { return rebootList_; }
    UpgradeSession& session() { return session_; }
    /// The supervision round's timer; a test stops it to see the window follow the devices alone.
    QTimer& timer() { return timer_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Cancel, Escape and closing the window

  private:
    void cancelAction();
    void rebootClicked();
    void listClicked();
    void retryClicked();
    void writeHistory();
    void onDevicesChanged();
    /// Each row's attempts and status, and the buttons; `active`: a device is still upgrading.
    void showRows(bool active);

    Prompter& prompter_;
    UpgradeSequence& sequence_;
    UpgradeSession& session_;
    std::optional<std::filesystem::path> historyFolder_;
    QTreeWidget* listView_;
    QPushButton* btnReboot_;
    QPushButton* btnRetry_;
    QTimer timer_;
    DeviceEvents* events_;
    Devices rebootList_;
    bool closing_ = false;  // the close handler is detached
};

}  // namespace nimbrel::gui

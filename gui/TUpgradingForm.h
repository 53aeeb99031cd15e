#pragma once
// "Upgrade": every device of an upgrade with its attempts and status, ticked once a second through
// a phase of the engine's upgrade sequence; "Retry Failed" starts the failed devices again with the
// same file. Accepted with the devices chosen for the reboot, rejected on Cancel; either way the
// upgrade goes into the history when `historyFolder` is given.

#include <QDialog>
#include <QTimer>
#include <memory>

#include <filesystem>
#include <optional>

#include "engine/upgrade/UpgradeSequence.h"

class QPushButton;
class QTreeWidget;

namespace nimbrel {
class Prompter;
}

namespace nimbrel::gui {

class TUpgradingForm : public QDialog {
    Q_OBJECT
  public:
    TUpgradingForm(UpgradeSequence& sequence, Prompter& prompter, Devices devices,
                   std::optional<std::filesystem::path> historyFolder = std::nullopt, QWidget* parent = nullptr);
    ~TUpgradingForm() override;

    void tick();
    /// The checked devices, once "Reboot" was confirmed.
    const Devices& rebootList() const { return rebootList_; }
    UpgradeSession& session() { return session_; }
    const QTimer& timer() const { return timer_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Cancel, Escape and closing the window

  private:
    void cancelAction();
    void rebootClicked();
    void listClicked();
    void retryClicked();
    void writeHistory();

    Prompter& prompter_;
    UpgradeSequence& sequence_;
    UpgradeSession& session_;
    std::optional<std::filesystem::path> historyFolder_;
    QTreeWidget* listView_;
    QPushButton* btnReboot_;
    QPushButton* btnRetry_;
    QTimer timer_;
    Devices rebootList_;
    bool closing_ = false;  // the close handler is detached
};

}  // namespace nimbrel::gui

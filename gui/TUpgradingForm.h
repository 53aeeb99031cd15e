#pragma once
// "Upgrade": every device of a rollout with its attempts and status, as the engine job reports
// them; the canaries' reboot, countdown and verdict in the line above the list. "Retry Failed"
// starts the failed devices again with the same file. Accepted with the devices chosen for the
// reboot, rejected on Cancel; the job writes the history either way.

#include <QDialog>
#include <map>

#include "engine/upgrade/UpgradeRollout.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace nimbrel {
class Prompter;
}

namespace nimbrel::gui {

class UpgradeRunner;

class TUpgradingForm : public QDialog {
    Q_OBJECT
  public:
    /// Starts `runner`'s job when first shown.
    TUpgradingForm(UpgradeRunner& runner, Prompter& prompter, QWidget* parent = nullptr);

    /// The checked devices, once "Reboot" was confirmed.
    const Devices& rebootList() const { return rebootList_; }

  signals:
    /// The canaries are back from their reboot: the caller searches, then tells the job.
    void searchWanted();

  protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;  // Cancel, Escape and closing the window

  private:
    void cancelAction();
    void rebootClicked();
    void listClicked();
    void retryClicked();
    void showReport(const UpgradeRollout::Report& report);
    void showStep(const QString& text);
    void updateButtons();

    UpgradeRunner& runner_;
    Prompter& prompter_;
    QLabel* lblStep_;
    QTreeWidget* listView_;
    QPushButton* btnReboot_;
    QPushButton* btnRetry_;
    Devices listed_;  // per row
    std::map<const ZrnDevice*, int> rowOf_;
    std::vector<UpgradeState> states_;  // per row
    UpgradeRollout::Phase phase_ = UpgradeRollout::Phase::Rest;
    bool active_ = true;
    int failures_ = 0;
    Devices rebootList_;
    bool started_ = false;
    bool closing_ = false;  // the close handler is detached
};

}  // namespace nimbrel::gui

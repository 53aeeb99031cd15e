#pragma once
// "Rebooting": the countdown of the rollout's job while the devices restart; accepted when the job
// asks for its search (the caller then searches), rejected on "Cancel", which skips only that
// search: the reboots belong to the job and go on.

#include <QDialog>

#include "engine/upgrade/UpgradeSequence.h"

class QLabel;

namespace nimbrel::gui {

class UpgradeRunner;

class TWaitRebootForm : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kSeconds = static_cast<int>(UpgradeSequence::kRebootCountdown.count());

    explicit TWaitRebootForm(UpgradeRunner& runner, int seconds = kSeconds, QWidget* parent = nullptr);
    /// What the job's countdown says now.
    void showSecondsLeft(int seconds);
    int secondsLeft() const { return secondsLeft_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* caption_;
    QLabel* lblCount_;
    const int seconds_;
    int secondsLeft_;
};

}  // namespace nimbrel::gui

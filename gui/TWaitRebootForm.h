#pragma once
// "Rebooting": counts 45 seconds down while the devices restart; accepted when the count ran out
// (the caller then searches), rejected on "Cancel", which skips only that search: the reboots
// belong to the upgrade sequence and go on.

#include <QDialog>
#include <QTimer>

#include "engine/upgrade/UpgradeSequence.h"

class QLabel;

namespace nimbrel::gui {

class TWaitRebootForm : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kSeconds = static_cast<int>(UpgradeSequence::kRebootCountdown.count());

    explicit TWaitRebootForm(QWidget* parent = nullptr);
    void tick();
    int secondsLeft() const { return secondsLeft_; }
    const QTimer& timer() const { return timer_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    QLabel* caption_;
    QLabel* lblCount_;
    QTimer timer_;
    int secondsLeft_ = kSeconds;
};

}  // namespace nimbrel::gui

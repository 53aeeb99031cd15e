#pragma once
// The job window of a multi-device command: every device's job status, refreshed each second
// from the engine's job runner until the user closes the window.

#include <QDialog>
#include <QTimer>
#include <cstdint>

#include "engine/JobRunner.h"

class QTableWidget;
class QLabel;

namespace nimbrel::gui {

class TJobForm : public QDialog {
    Q_OBJECT
  public:
    TJobForm(SearchManager& manager, std::uint16_t jobType, Devices devices, QWidget* parent = nullptr);
    /// Starts the job; the window shows its progress.
    void start();
    void tick();
    const JobRunner& job() const { return job_; }

  protected:
    void done(int result) override;

  private:
    JobRunner job_;
    QTableWidget* table_;
    QLabel* summary_;
    QTimer timer_;
};

}  // namespace nimbrel::gui

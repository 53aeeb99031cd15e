#pragma once
// The job window of a multi-device command: every device's job status, refreshed each second
// from the engine's job watch until the user closes the window.

#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/JobStatus.h"
#include "engine/MultiDeviceWorkThread.h"

class QTableWidget;
class QLabel;

namespace nimbrel::gui {

class TJobForm : public QDialog {
    Q_OBJECT
  public:
    TJobForm(SearchManager& manager, std::uint16_t jobType, std::vector<ZrnDevice*> devices,
             QWidget* parent = nullptr);
    ~TJobForm() override;
    /// Starts the job; the window shows its progress.
    void start();
    void tick();

  protected:
    void done(int result) override;

  private:
    void stopWorker();

    SearchManager& manager_;
    std::vector<ZrnDevice*> devices_;
    JobWatch watch_;
    std::unique_ptr<MultiDeviceWorkThread> worker_;
    QTableWidget* table_;
    QLabel* summary_;
    QTimer timer_;
};

}  // namespace nimbrel::gui

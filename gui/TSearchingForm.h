#pragma once
// The progress window of a search: ticks the engine's progress rule and lists what answered so
// far, adding the rows of new answers at each tick.

#include <QDialog>
#include <QTimer>

#include "engine/discovery/SearchProgress.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace nimbrel::gui {

class DeviceTableModel;

class TSearchingForm : public QDialog {
    Q_OBJECT
  public:
    TSearchingForm(SearchManager& manager, QWidget* parent = nullptr);
    /// One tick of the update timer.
    void tick();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    SearchManager& manager_;
    SearchProgress progress_;
    QLabel* lblParam_;
    QProgressBar* progressBar_;
    QTableView* listView_;
    DeviceTableModel* found_;
    QPushButton* btnStop_;
    QTimer updateTimer_;
};

}  // namespace nimbrel::gui

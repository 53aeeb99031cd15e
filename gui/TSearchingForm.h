#pragma once
// The progress window of a search: ticks the engine's progress rule and lists what answered.

#include <QDialog>
#include <QTimer>

#include "engine/discovery/SearchProgress.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace nimbrel::gui {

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
    QTableWidget* listView_;
    QPushButton* btnStop_;
    QTimer updateTimer_;
};

}  // namespace nimbrel::gui

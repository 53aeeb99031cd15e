#pragma once
// The progress window of a search: starts the engine's search job once the endpoints are open
// and follows its events, listing what answered so far and adding the rows of new answers at each
// progress step.

#include <QDialog>

#include "engine/discovery/SearchManager.h"
#include "engine/session/SessionEvent.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace nimbrel::gui {

class DeviceTableModel;
class SessionEvents;

class TSearchingForm : public QDialog {
    Q_OBJECT
  public:
    TSearchingForm(SearchManager& manager, SessionEvents& session, QWidget* parent = nullptr);
    ~TSearchingForm() override;
    /// One step of the search's progress.
    void showProgress(const event::SearchProgress& progress);

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void onEvent(const SessionEvent& event);

    SearchManager& manager_;
    SessionEvents& session_;
    JobId job_ = 0;
    bool ended_ = false;
    QLabel* lblParam_;
    QProgressBar* progressBar_;
    QTableView* listView_;
    DeviceTableModel* found_;
    QPushButton* btnStop_;
};

}  // namespace nimbrel::gui

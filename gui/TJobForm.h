#pragma once
// The job window of every multi-device job: one row per device with its job status (and, in
// "View Result", its result count), refreshed as the session reports the job's statuses moving;
// "Stop" cancels the devices still waiting, "Close" ends the window. In "View Result" the engine
// asks for the devices' diagnostic states again and again while any script runs or waits, and
// "Download" fetches the results of the selected devices in a job window of its own.

#include <QDialog>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/jobs/JobRunner.h"
#include "engine/session/SessionEvent.h"
#include "engine/web/DiagnosticWatch.h"
#include "engine/web/WebServices.h"

class QTableWidget;
class QLabel;
class QPushButton;

namespace nimbrel::gui {

class SessionEvents;

class TJobForm : public QDialog {
    Q_OBJECT
  public:
    /// `makeWorker` builds the web work thread (none: the command-connection one); `web` serves
    /// the diagnostic status queries and the result download of "View Result".
    TJobForm(SearchManager& manager, SessionEvents& session, JobKind jobType, Devices devices,
             JobRunner::WorkerFactory makeWorker = {}, WebServices* web = nullptr, QWidget* parent = nullptr);
    ~TJobForm() override;

    /// The caption a job type's window has.
    static QString captionFor(JobKind kind);

    void setCloseWhenAllSucceeded(bool close) { closeWhenAllSucceeded_ = close; }
    /// Asks for the folder "Download" writes into; a test puts its own here.
    void setFolderChooser(std::function<QString()> choose) { chooseFolder_ = std::move(choose); }
    /// Asks a Yes/No question (the certificate one); a test puts its own here.
    void setQuestion(std::function<bool(const QString&)> ask) { ask_ = std::move(ask); }
    /// The row's device was refused for showing another certificate than the recorded one, and the
    /// certificate it showed can be trusted.
    bool canTrustNewCertificate(int row) const;
    /// "Trust New Certificate...": asks with both fingerprints, then records the one shown.
    void trustNewCertificate(int row);
    /// Starts the job; the window shows its progress.
    void start();
    void tick();
    /// "Stop": every device not done yet ends "Cancelled" and the work on it stops; in "View
    /// Result" the running diagnostic scripts are cancelled on the devices.
    void cancelConfig();
    /// "Download" of "View Result": the selected devices' result files into a chosen folder.
    void downloadResults();
    void checkDownload();
    bool allSucceeded() const { return allSucceeded_; }
    const JobRunner& job() const { return job_; }
    /// The rows' statuses: the watch's in "View Result", the job's otherwise.
    std::vector<JobStatus> shownStatuses() const;

  protected:
    void done(int result) override;

  private:
    void startWatching();
    void stopWatching();
    /// The session reports the statuses shown (the job's, or the watch's) as they move.
    void follow();
    void unfollow();

    SearchManager& manager_;
    SessionEvents& session_;
    const JobKind jobType_;
    WebServices* web_;
    JobRunner job_;
    std::unique_ptr<DiagnosticWatch> watch_;
    QTableWidget* table_;
    QLabel* summary_;
    QPushButton* stop_;
    QPushButton* close_;
    QPushButton* download_;
    JobId follow_ = 0;  // the session's follow of the job's statuses while it runs
    std::function<QString()> chooseFolder_;
    std::function<bool(const QString&)> ask_;
    bool closeWhenAllSucceeded_ = false;
    bool allSucceeded_ = false;
};

}  // namespace nimbrel::gui

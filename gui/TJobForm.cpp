/*
 * Shows one table row per device and repaints the rows from a list of statuses that comes either
 * from the job or, when one exists, from the diagnostic watch. start() sets that source going and
 * follow() registers it with the session, whose events lead back to tick(), where rows, buttons
 * and summary are worked out anew. The registered follow reads the watch or the job directly, so
 * it has to end before either is destroyed; the destructor, done() and downloadResults() all keep
 * that order.
 */
#include "gui/TJobForm.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/jobs/JobStatus.h"
#include "engine/web/CertificateAudit.h"
#include "engine/web/THttpClientThread.h"
#include "gui/PlainText.h"
#include "gui/SessionEvents.h"

namespace nimbrel::gui {

namespace {

// These two indexes must match the order of the header labels and of the texts array in the
// constructor.
constexpr int kStatusColumn = 4;
constexpr int kResultColumn = 5;

// A string_view need not end in a null character, so its size is passed along.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

}  // namespace

QString TJobForm::captionFor(JobKind kind) {
    switch (kind) {
        case JobKind::None:
            return "Http Service";
        case JobKind::ConfigImport:
            return "Http Service";
        case JobKind::ConfigExport:
            return "Export";
        case JobKind::NetworkInfo:
            return "Retrieve Interface Information";
        case JobKind::DiagnosticsImport:
            return "Diagnostics Import";
        case JobKind::DiagnosticsView:
            return "View Result";
        case JobKind::DiagnosticsExport:
            return "Diagnostics Export";
        case JobKind::DeviceInfoExport:
            return "Devices Info. Export";
        case JobKind::TimeSync:
            return "Synchronize current local time";
        case JobKind::Reboot:
            return "Rebooting device(s)";
        case JobKind::Unlock:
            return "UnLock device(s)";
        default:
            return {};
    }
}

TJobForm::TJobForm(SearchManager& manager, SessionEvents& session, JobKind jobType, Devices devices,
                   JobRunner::WorkerFactory makeWorker, WebServices* web, QWidget* parent)
    : QDialog(parent),
      manager_(manager),
      session_(session),
      jobType_(jobType),
      web_(web),
      job_(manager, jobType, std::move(devices), std::move(makeWorker)) {
    setObjectName("ThttpServiceForm");
    setWindowTitle(captionFor(jobType));
    auto* layout = new QVBoxLayout(this);
    // The devices parameter was moved into job_, so the rows are read back from there. Row r stays
    // device r for the life of the window; the statuses, the context menu and the download all
    // index by it.
    const Devices& rows = job_.devices();
    table_ = new QTableWidget(static_cast<int>(rows.size()), 6, this);
    table_->setObjectName("ListView");
    table_->setHorizontalHeaderLabels({"No", "Model", "IP", "MAC", "Status", "Result"});
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setShowGrid(true);
    const bool view = jobType == JobKind::DiagnosticsView;
    table_->setSelectionMode(view ? QAbstractItemView::ExtendedSelection
                                  : QAbstractItemView::SingleSelection);
    table_->setColumnWidth(0, 30);
    table_->setColumnWidth(1, 100);
    table_->setColumnWidth(2, 100);
    table_->setColumnWidth(3, 120);
    table_->setColumnWidth(kStatusColumn, view ? 100 : 180);
    table_->setColumnWidth(kResultColumn, 80);
    table_->setColumnHidden(kResultColumn, !view);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const DeviceIdentity id = rows[r]->identity();
        const std::string texts[] = {
            std::to_string(r + 1), id.modelName, id.ipAddress, id.macText, "Wait", ""};
        for (int c = 0; c < 6; ++c)
            table_->setItem(r, c, new QTableWidgetItem(QString::fromStdString(texts[c])));
    }
    layout->addWidget(table_);
    summary_ = new QLabel(this);
    layout->addWidget(summary_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    download_ = new QPushButton("Download", this);
    download_->setObjectName("btnDownload");
    download_->setDefault(true);
    download_->setVisible(view);
    download_->setEnabled(false);
    connect(download_, &QPushButton::clicked, this, &TJobForm::downloadResults);
    buttons->addWidget(download_);
    // "Stop" and "Close" take turns at the same place.
    stop_ = new QPushButton("Stop", this);
    stop_->setObjectName("stoplBtn");
    connect(stop_, &QPushButton::clicked, this, &TJobForm::cancelConfig);
    buttons->addWidget(stop_);
    close_ = new QPushButton("Close", this);
    close_->setObjectName("closeBtn");
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &TJobForm::checkDownload);
    resize(660, 300);
    // The session reports the statuses as the job's workers or the watch's rounds move them.
    connect(&session_, &SessionEvents::happened, this, [this](const SessionEvent& event) {
        // Events of other kinds give null here, and those of other windows' jobs carry another id.
        // The test for 0 drops events that still arrive after unfollow().
        const auto* moved = std::get_if<event::JobStatuses>(&event);
        if (moved != nullptr && follow_ != 0 && moved->job == follow_) tick();
    });
    chooseFolder_ = [this] { return QFileDialog::getExistingDirectory(this, "Select Folder"); };
    ask_ = [this](const QString& question) {
        return plainMessageBox(this, QMessageBox::Question, "Device Certificate", question,
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position is in viewport coordinates, which rowAt() expects and mapToGlobal() below
        // starts from. Below the last row the result is -1 and no menu opens.
        const int row = table_->rowAt(at.y());
        if (row < 0) return;
        QMenu menu(this);
        QAction* trust = menu.addAction("Trust New Certificate...");
        trust->setEnabled(canTrustNewCertificate(row));
        if (menu.exec(table_->viewport()->mapToGlobal(at)) == trust) trustNewCertificate(row);
    });
    // Whether watch_ exists decides the source from here on: start(), follow(), cancelConfig() and
    // shownStatuses() each test it and otherwise use job_.
    if (view && web_ != nullptr) watch_ = std::make_unique<DiagnosticWatch>(manager_, *web_, job_.devices());
}

TJobForm::~TJobForm() {
    unfollow();      // before the job it reads goes
    watch_.reset();  // before the job's devices go
}

void TJobForm::follow() {
    if (follow_ != 0) return;
    // What is read lives while the follow does: the follow ends before either goes.
    if (watch_) {
        // The lambda holds the pointer of the present watch, so a replaced watch needs a new
        // follow; downloadResults() therefore pairs unfollow() with a later follow().
        follow_ = session_.handle().followStatuses([watch = watch_.get()] { return watch->statuses(); });
    } else {
        follow_ = session_.handle().followStatuses([this] { return job_.statuses(); });
    }
}

void TJobForm::unfollow() {
    // follow_ becomes 0 before cancelAndWait() is entered, so events delivered from then on are
    // ignored and a second call does nothing.
    if (follow_ != 0) session_.handle().cancelAndWait(std::exchange(follow_, 0));
}

void TJobForm::start() {
    allSucceeded_ = false;
    if (watch_) {
        // "View Result" runs no job of its own: the status queries fill the rows.
        watch_->requestRound();
    } else {
        job_.start();
    }
    follow();
    startWatching();
    // Paints the first statuses without waiting for an event. For a job without devices this also
    // swaps Stop for Close, as no status is left to move.
    tick();
}

void TJobForm::startWatching() {
    stop_->show();
    close_->hide();
    checkDownload();
}

void TJobForm::stopWatching() {
    close_->show();
    stop_->hide();
}

// Counts everything afresh on each call instead of adding up changes, so it can be called at any
// moment and a missed or repeated event does no harm to the totals.
void TJobForm::tick() {
    int active = 0;
    int running = 0;
    int succeeded = 0;
    allSucceeded_ = false;
    const Devices& devices = job_.devices();
    const bool view = jobType_ == JobKind::DiagnosticsView;
    // One copy serves the whole pass, so the cells and the counts agree even if workers move on
    // meanwhile.
    const std::vector<JobStatus> statuses = shownStatuses();
    for (int r = 0; r < static_cast<int>(devices.size()); ++r) {
        const ZrnDevice& device = *devices[r];
        const JobStatus status = statuses[r];
        if (!isFinalJobStatus(status)) ++active;
        if (view) {
            const int results = device.webRecord().diagResultCount;
            table_->item(r, kResultColumn)->setText(QString::number(results));
            if (status == JobStatus::Running) ++running;
        }
        if (status == JobStatus::Success) ++succeeded;
        // The tooltip set next depends on the order of the JobStatus values: those after Success
        // show the device's last error, the others clear it.
        table_->item(r, kStatusColumn)->setText(text(jobStatusText(status)));
        // Why it failed, in full (both fingerprints for a changed certificate).
        table_->item(r, kStatusColumn)
            ->setToolTip(status > JobStatus::Success
                             ? plainToolTip(QString::fromStdString(device.webRecord().lastErrorText))
                             : QString());
    }
    // Here only rows at Running keep Stop in view, because cancelConfig() asks the watch to cancel
    // no others. With one row Running and one not yet final, Stop shows; when the first ends,
    // Close takes its place although the second is still open.
    if (view) {
        // The watch's rounds go on by themselves while a device is running or idle.
        if (running > 0) {
            startWatching();
        } else {
            stopWatching();
        }
        checkDownload();
    } else if (active <= 0) {
        // Failed and cancelled rows are final too, so Close appears once nothing is left to wait
        // for, whatever the outcome.
        stopWatching();
    } else {
        startWatching();
    }
    summary_->setText(QString("%1 of %2 device(s) done successfully").arg(succeeded).arg(devices.size()));
    // An empty list would satisfy 0 == 0 and is excluded. With 2 of 3 successful the window stays
    // open for the user to read the failure. accept() runs done(), which ends the follow and drops
    // the watch, so nothing in tick() may use them after it.
    if (succeeded == static_cast<int>(devices.size()) && !devices.empty()) {
        allSucceeded_ = true;
        if (closeWhenAllSucceeded_) accept();
    }
}

void TJobForm::cancelConfig() {
    if (watch_) {
        const std::vector<JobStatus> statuses = watch_->statuses();
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            // The index in the status list is the watch's device index. Rows that aren't Running
            // are left alone.
            if (statuses[i] == JobStatus::Running) watch_->requestCancel(i);
        }
    } else {
        job_.cancel();
    }
    tick();
}

std::vector<JobStatus> TJobForm::shownStatuses() const {
    return watch_ ? watch_->statuses() : job_.statuses();
}

// The range of the row is tested before anything is indexed with it. Besides the changed status, a
// refused fingerprint must be on hand for the device, since that is what trustNewCertificate()
// records.
bool TJobForm::canTrustNewCertificate(int row) const {
    if (web_ == nullptr || web_->pins == nullptr || row < 0 || row >= static_cast<int>(job_.devices().size()))
        return false;
    const ZrnDevice& device = *job_.devices()[row];
    return shownStatuses()[static_cast<std::size_t>(row)] == JobStatus::CertificateChanged &&
           !web_->pins->lastRefused(device.macText()).empty();
}

void TJobForm::trustNewCertificate(int row) {
    // Tested again because statuses can move while the menu is open.
    if (!canTrustNewCertificate(row)) return;
    const ZrnDevice& device = *job_.devices()[row];
    const std::string mac = device.macText();
    // The one refused, not one fetched now: what is trusted is what the job saw.
    const std::string presented = web_->pins->lastRefused(mac);
    // Only for the question's text; it stays empty if the device has no pin.
    std::string recorded;
    for (const CertificatePins::Pin& pin : web_->pins->pins()) {
        if (pin.mac == mac) recorded = pin.fingerprint;
    }
    const QString question =
        QString(
            "The web certificate of %1 (%2) is not the one recorded for it.\n\nRecorded: SHA-256 %3\n"
            "Presented: SHA-256 %4\n\nTrust the new certificate?")
            .arg(QString::fromStdString(mac), QString::fromStdString(device.currentIp()),
                 QString::fromStdString(recorded), QString::fromStdString(presented));
    // The presented fingerprint was copied before asking, so the one recorded is the one the user
    // read, even if another is refused while the question is open.
    if (!ask_(question)) return;
    std::string error;
    if (!trustCertificate(*web_->pins, manager_.eventLog(), mac, device.currentIp(), presented, &error)) {
        plainMessageBox(this, QMessageBox::Warning, "Device Certificate", QString::fromStdString(error),
                        QMessageBox::Ok);
        return;
    }
    // Trusting starts nothing: the row keeps its status, and only a new run uses the new pin.
    table_->item(row, kStatusColumn)->setToolTip("Certificate trusted; run the job again.");
}

void TJobForm::checkDownload() {
    if (jobType_ != JobKind::DiagnosticsView) return;
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    // Download needs at least one selected row and a result on each of them: counts of 3 and 0
    // leave it disabled. The loop goes on past a row without results so that the remaining result
    // cells are refreshed too.
    bool allHaveResults = !selected.isEmpty();
    for (const QModelIndex& index : selected) {
        const int results = job_.devices()[index.row()]->webRecord().diagResultCount;
        if (results > 0) table_->item(index.row(), kResultColumn)->setText(QString::number(results));
        allHaveResults = allHaveResults && results > 0;
    }
    download_->setEnabled(allHaveResults);
}

void TJobForm::downloadResults() {
    if (web_ == nullptr) return;
    const QString folder = chooseFolder_();
    if (folder.isEmpty()) return;  // the rounds go on
    Devices chosen;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        const DevicePtr& device = job_.devices()[index.row()];
        // Looked up again, as the counts may have changed while the folder dialog was open.
        if (device->webRecord().diagResultCount > 0) chosen.push_back(device);
    }
    // No status poll beside the download; the rows keep what they showed.
    std::vector<JobStatus> shown;
    if (watch_) shown = watch_->statuses();
    unfollow();  // before the watch it reads goes
    watch_.reset();
    {
        // The inner window follows its own job under its own id. While it is open this window has
        // no watch, and with follow_ at 0 no session event can make tick() fall back to the
        // statuses of job_. The braces destroy the inner window before status queries resume.
        const std::filesystem::path target = folder.toStdString();
        TJobForm window(manager_, session_, JobKind::DiagnosticsExport, chosen,
                        webJobWorker(*web_, WebJobParameters{target}), web_, this);
        window.start();
        window.exec();
    }
    // The saved statuses seed the new watch, so the rows don't fall back to a starting state
    // before its first round. They fit because the device list and its order are unchanged.
    watch_ = std::make_unique<DiagnosticWatch>(manager_, *web_, job_.devices(), std::move(shown));
    watch_->requestRound();
    follow();
    tick();
}

// Both accept() and reject() end here, so closing by any button also cancels devices still
// waiting. job_ itself lives on until the destructor, and its statuses can still be read after
// exec() returns.
void TJobForm::done(int result) {
    unfollow();  // before the watch it reads goes
    watch_.reset();
    job_.cancel();
    QDialog::done(result);
}

}  // namespace nimbrel::gui

#include "gui/TSearchingForm.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchProgress.h"
#include "gui/DeviceTableModel.h"
#include "gui/SessionEvents.h"

namespace nimbrel::gui {

TSearchingForm::TSearchingForm(SearchManager& manager, SessionEvents& session, QWidget* parent)
    : QDialog(parent), manager_(manager), session_(session) {
    setObjectName("TSearchingForm");
    setWindowTitle("Search");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Searching for devices...", this));
    lblParam_ = new QLabel(this);
    lblParam_->setTextFormat(Qt::PlainText);
    lblParam_->setObjectName("lblParam");
    layout->addWidget(lblParam_);
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName("ProgressBar");
    progressBar_->setRange(0, 100);
    progressBar_->setValue(10);
    layout->addWidget(progressBar_);
    layout->addWidget(new QLabel("Found Device list:", this));
    found_ = new DeviceTableModel(manager, manager.searchMode(), this);
    found_->setCaptions({"No", std::string(column::kModelName), std::string(column::kIpAddress),
                         std::string(column::kDeviceMac), std::string(column::kSubnetMask)});
    listView_ = new QTableView(this);
    listView_->setObjectName("ListView");
    listView_->setModel(found_);
    // Wide enough for the heading and for the longest value of the column in the window's font.
    const QFontMetrics metrics(listView_->font());
    const QString samples[] = {"999", "ZR-5000", "255.255.255.255", "00:00:00:00:00:00", "255.255.255.255"};
    const int minimum[] = {40, 100, 100, 120, 100};
    for (int c = 0; c < 5; ++c) {
        const int text = std::max(metrics.horizontalAdvance(found_->headerData(c, Qt::Horizontal).toString()),
                                  metrics.horizontalAdvance(samples[c]));
        listView_->setColumnWidth(c, std::max(minimum[c], text + 24));
    }
    listView_->verticalHeader()->setVisible(false);
    listView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView_->setSelectionMode(QAbstractItemView::NoSelection);
    listView_->setShowGrid(true);
    layout->addWidget(listView_);
    btnStop_ = new QPushButton("Stop", this);
    btnStop_->setObjectName("btnStop");
    btnStop_->setEnabled(false);
    layout->addWidget(btnStop_, 0, Qt::AlignRight);
    connect(btnStop_, &QPushButton::clicked, this, &QDialog::reject);
    resize(600, 360);

    connect(&session_, &SessionEvents::happened, this, &TSearchingForm::onEvent);
}

TSearchingForm::~TSearchingForm() {
    if (job_ != 0 && !ended_) session_.handle().cancel(job_);
}

void TSearchingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (job_ != 0) return;
    found_->setRegistry(manager_.searchMode());
    job_ = session_.handle().startSearch(manager_.searchMode());
}

void TSearchingForm::onEvent(const SessionEvent& event) {
    if (const auto* progress = std::get_if<event::SearchProgress>(&event);
        progress && progress->job == job_) {
        showProgress(*progress);
    } else if (const auto* end = std::get_if<event::SearchEnded>(&event); end && end->job == job_) {
        ended_ = true;
        if (end->status == SearchEndStatus::Finished && isVisible()) accept();
    }
}

void TSearchingForm::showProgress(const event::SearchProgress& progress) {
    if (progress.first) {
        lblParam_->setText(QString::fromStdString(
            SearchProgress::parameterTextFor(progress.retryCount, progress.retryIntervalMs)));
        return;
    }
    btnStop_->setEnabled(true);
    progressBar_->setValue(progress.position);
    found_->sync();
}

void TSearchingForm::done(int result) {
    if (job_ != 0 && !ended_) session_.handle().cancel(job_);
    QDialog::done(result);
}

}  // namespace nimbrel::gui

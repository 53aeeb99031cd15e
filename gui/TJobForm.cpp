#include "gui/TJobForm.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "engine/SearchManager.h"
#include "engine/ZrnDevice.h"
#include "gui/QtUiDispatcher.h"

namespace nimbrel::gui {

namespace {
constexpr int kStopLimitMs = 60000;
}

TJobForm::TJobForm(SearchManager& manager, std::uint16_t jobType, std::vector<ZrnDevice*> devices,
                   QWidget* parent)
    : QDialog(parent), manager_(manager), devices_(devices), watch_(jobType, std::move(devices)) {
    setObjectName("TJobForm");
    setWindowTitle(jobType == job_type::kReboot ? "Reboot" : jobType == job_type::kUnlock ? "Unlock" : "Job");
    auto* layout = new QVBoxLayout(this);
    table_ = new QTableWidget(static_cast<int>(devices_.size()), 5, this);
    table_->setObjectName("ListView");
    table_->setHorizontalHeaderLabels({"No", "Model name", "IP address", "Device MAC address", "Status"});
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < static_cast<int>(devices_.size()); ++r) {
        const ZrnDevice& d = *devices_[r];
        const std::string texts[] = {std::to_string(r + 1), d.modelName, d.currentIp(), d.macText, ""};
        for (int c = 0; c < 5; ++c)
            table_->setItem(r, c, new QTableWidgetItem(QString::fromStdString(texts[c])));
    }
    layout->addWidget(table_);
    summary_ = new QLabel(this);
    layout->addWidget(summary_);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("btnClose");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(620, 300);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TJobForm::tick);
}

TJobForm::~TJobForm() {
    stopWorker();
}

void TJobForm::start() {
    manager_.setJobDevices(devices_);
    worker_ = std::make_unique<MultiDeviceWorkThread>(manager_);
    worker_->start();
    timer_.start();
    tick();
}

void TJobForm::tick() {
    timer_.stop();
    const JobWatch::Tick t = watch_.tick();
    for (int r = 0; r < static_cast<int>(devices_.size()); ++r) {
        table_->item(r, 4)->setText(QString::fromUtf8(jobStatusText(devices_[r]->jobStatus).data(),
                                                      jobStatusText(devices_[r]->jobStatus).size()));
    }
    summary_->setText(QString("%1 of %2 device(s) done successfully").arg(t.succeeded).arg(devices_.size()));
    timer_.start();
}

void TJobForm::stopWorker() {
    timer_.stop();
    if (!worker_) return;
    worker_->requestTermination();
    pumpEventsUntil([this] { return worker_->finished(); }, kStopLimitMs);
    worker_.reset();
    for (ZrnDevice* device : devices_) device->stopDeviceThread();
    manager_.setJobDevices({});
}

void TJobForm::done(int result) {
    stopWorker();
    QDialog::done(result);
}

}  // namespace nimbrel::gui

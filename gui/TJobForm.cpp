#include "gui/TJobForm.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "engine/SearchManager.h"
#include "engine/JobStatus.h"
#include "engine/ZrnDevice.h"

namespace nimbrel::gui {

TJobForm::TJobForm(SearchManager& manager, std::uint16_t jobType, Devices devices, QWidget* parent)
    : QDialog(parent), job_(manager, jobType, std::move(devices)) {
    setObjectName("TJobForm");
    setWindowTitle(jobType == job_type::kReboot ? "Reboot" : jobType == job_type::kUnlock ? "Unlock" : "Job");
    auto* layout = new QVBoxLayout(this);
    const Devices& rows = job_.devices();
    table_ = new QTableWidget(static_cast<int>(rows.size()), 5, this);
    table_->setObjectName("ListView");
    table_->setHorizontalHeaderLabels({"No", "Model name", "IP address", "Device MAC address", "Status"});
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const DeviceIdentity id = rows[r]->identity();
        const std::string texts[] = {std::to_string(r + 1), id.modelName, id.ipAddress, id.macText, ""};
        for (int c = 0; c < 5; ++c) table_->setItem(r, c, new QTableWidgetItem(QString::fromStdString(texts[c])));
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

void TJobForm::start() {
    job_.start();
    timer_.start();
    tick();
}

void TJobForm::tick() {
    timer_.stop();
    const std::vector<std::uint8_t> statuses = job_.statuses();
    for (int r = 0; r < static_cast<int>(statuses.size()); ++r) {
        const std::string_view text = jobStatusText(statuses[r]);
        table_->item(r, 4)->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    summary_->setText(
        QString("%1 of %2 device(s) done successfully").arg(job_.succeeded()).arg(job_.devices().size()));
    if (!job_.finished()) timer_.start();
}

void TJobForm::done(int result) {
    timer_.stop();
    job_.cancel();
    QDialog::done(result);
}

}  // namespace nimbrel::gui

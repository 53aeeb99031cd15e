/*
 * Runs an upgrade session over a set of devices and shows it as one row per device. The first show
 * starts the session and creates the rows; after that the timer and the device events both drive
 * the session and end in showRows(), which refreshes the texts and decides which buttons are
 * usable. Rows in the window and in the session are matched by position alone, so neither order
 * may change. Reboot and Cancel both ask first, set closing_, stop the timer and write the history
 * before the dialog ends.
 */
#include "gui/TUpgradingForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/Prompter.h"
#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "engine/upgrade/UpgradeState.h"
#include "gui/DeviceEvents.h"

namespace nimbrel::gui {

namespace {
// The values are column positions and must keep the order of the header labels set in the
// constructor.
enum Column { kNo, kModel, kIp, kMac, kAttempts, kStatus };
}

// The session is created by the sequence and held here by reference, so the sequence must outlive
// the window. Creating it does not begin it; that waits for the first show.
TUpgradingForm::TUpgradingForm(UpgradeSequence& sequence, Prompter& prompter, Devices devices,
                               std::optional<std::filesystem::path> historyFolder, QWidget* parent)
    : QDialog(parent),
      prompter_(prompter),
      sequence_(sequence),
      session_(sequence.upgrade(std::move(devices))),
      historyFolder_(std::move(historyFolder)) {
    setObjectName("TUpgradingForm");
    setWindowTitle("Upgrade");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Upgrade List:", this));
    listView_ = new QTreeWidget(this);
    listView_->setObjectName("ListView");
    listView_->setRootIsDecorated(false);
    listView_->setHeaderLabels({"No", "Model", "IP", "MAC", "Attempts", "Status"});
    listView_->header()->setStretchLastSection(true);
    connect(listView_, &QTreeWidget::itemClicked, this, &TUpgradingForm::listClicked);
    layout->addWidget(listView_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    btnReboot_ = new QPushButton("Reboot", this);
    btnReboot_->setObjectName("btnReboot");
    btnReboot_->setDefault(true);
    btnReboot_->setEnabled(false);
    connect(btnReboot_, &QPushButton::clicked, this, &TUpgradingForm::rebootClicked);
    btnRetry_ = new QPushButton("Retry Failed", this);
    btnRetry_->setObjectName("btnRetry");
    // Qt makes a focused auto-default button the default one. Switching this off here and on
    // Cancel keeps Enter tied to Reboot, except where another button is pressed directly.
    btnRetry_->setAutoDefault(false);
    btnRetry_->setEnabled(false);
    connect(btnRetry_, &QPushButton::clicked, this, &TUpgradingForm::retryClicked);
    auto* btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &TUpgradingForm::cancelAction);
    buttons->addWidget(btnRetry_);
    buttons->addWidget(btnReboot_);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    resize(640, 360);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TUpgradingForm::tick);
    events_ = new DeviceEvents(sequence.manager(), this);
    connect(events_, &DeviceEvents::devicesChanged, this, &TUpgradingForm::onDevicesChanged);
}

TUpgradingForm::~TUpgradingForm() {
    timer_.stop();
}

void TUpgradingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Existing rows mean the session has begun. Without this test, showing the window again would
    // begin it a second time and add every device twice.
    if (listView_->topLevelItemCount() > 0) return;
    session_.begin();
    int number = 1;
    for (const UpgradeSession::Row& row : session_.rows()) {
        auto* item = new QTreeWidgetItem(listView_);
        item->setText(kNo, QString::number(number++));
        item->setText(kModel, QString::fromStdString(row.model));
        item->setText(kIp, QString::fromStdString(row.ip));
        item->setText(kMac, QString::fromStdString(row.mac));
        item->setText(kAttempts, QString::number(row.attempts));
        item->setText(kStatus, "Initial");
        item->setCheckState(kNo, Qt::Unchecked);
    }
    timer_.start();
}

// The timer is armed again only while some device is active, so supervision ends by itself with
// the last one. A retry gets it going again by calling this method directly.
void TUpgradingForm::tick() {
    timer_.stop();
    const bool active = session_.tick();
    showRows(active);
    if (active) timer_.start();
}

void TUpgradingForm::onDevicesChanged() {
    events_->takeChanged();
    // Before the rows are made and once the window closes there is nothing to follow.
    if (closing_ || listView_->topLevelItemCount() == 0) return;
    session_.startTransfers();
    showRows(session_.anyActive());
}

void TUpgradingForm::showRows(bool active) {
    const auto rows = session_.rows();
    std::vector<UpgradeState> states;
    std::vector<bool> checked;
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        QTreeWidgetItem* item = listView_->topLevelItem(i);
        const QString status = QString::fromStdString(rows[i].status);
        if (rows[i].state == UpgradeState::Done) {
            // The check mark is set only on the change to "OK". If the user then clears it, the
            // next refresh finds "OK" already there and leaves the box alone; without the test
            // each refresh would tick it again.
            if (item->text(kStatus) != "OK") {
                item->setText(kStatus, "OK");
                item->setCheckState(kNo, Qt::Checked);
            }
        } else {
            item->setText(kStatus, status);
        }
        item->setText(kAttempts, QString::number(rows[i].attempts));
        states.push_back(rows[i].state);
        checked.push_back(item->checkState(kNo) == Qt::Checked);
    }
    // Both vectors are filled in the same loop, so entry i of each describes row i.
    btnReboot_->setEnabled(UpgradeSession::rebootAllowed(states, checked));
    btnRetry_->setEnabled(!active && session_.failures() > 0);
}

void TUpgradingForm::retryClicked() {
    // The order matters: retryFailed() restarts devices, so it must not be reached while any is
    // still active. A result of 0 means nothing was restarted and the window stays as it is.
    if (session_.anyActive() || session_.retryFailed() == 0) return;
    btnRetry_->setEnabled(false);
    tick();
}

void TUpgradingForm::writeHistory() {
    // Without a history folder the audit entry is skipped too, not just the history file. A failed
    // write only warns, so the window still closes.
    if (!historyFolder_) return;
    std::string problem;
    const std::vector<UpgradeRecord> records = sequence_.records();
    recordUpgradeAudit(sequence_.eventLog(), records);
    if (!UpgradeHistory(*historyFolder_).append(records, problem))
        prompter_.warning("The upgrade history was not written: " + problem, "Warning");
}

void TUpgradingForm::listClicked() {
    // Only finished devices may be chosen for the reboot.
    const auto rows = session_.rows();
    // Qt has already toggled the box when the click arrives, so the mark is taken back here. Going
    // over all rows avoids having to know which one was clicked; the double bound keeps the index
    // valid in both lists.
    for (int i = 0; i < listView_->topLevelItemCount() && i < static_cast<int>(rows.size()); ++i) {
        if (rows[i].state != UpgradeState::Done)
            listView_->topLevelItem(i)->setCheckState(kNo, Qt::Unchecked);
    }
}

// Once a cancel or reboot has been confirmed, closing goes through without a second question.
void TUpgradingForm::reject() {
    if (closing_) {
        QDialog::reject();
        return;
    }
    cancelAction();
}

void TUpgradingForm::cancelAction() {
    if (!prompter_.question("Are you sure you want to cancel?", "Confirm")) return;
    // The flag comes first, so device reports that arrive during the steps below no longer start
    // transfers or touch the rows. The history is written after the cancel so that its records are
    // fetched from the cancelled session.
    closing_ = true;
    timer_.stop();
    session_.cancel();
    writeHistory();
    QDialog::reject();
}

void TUpgradingForm::rebootClicked() {
    if (!prompter_.question("Confirm to Reboot?", "Confirm")) return;
    timer_.stop();
    closing_ = true;
    // The devices are only collected here; restarting them is left to the caller, who reads
    // rebootList() after the dialog was accepted.
    rebootList_.clear();
    const auto rows = session_.rows();
    for (int i = 0; i < listView_->topLevelItemCount() && i < static_cast<int>(rows.size()); ++i) {
        if (listView_->topLevelItem(i)->checkState(kNo) != Qt::Checked) continue;
        rebootList_.push_back(rows[i].device);
    }
    writeHistory();
    accept();
}

}  // namespace nimbrel::gui

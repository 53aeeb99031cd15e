#include "gui/TUpgradingForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/Messages.h"
#include "engine/Prompter.h"
#include "engine/device/ZrnDevice.h"
#include "engine/upgrade/UpgradeState.h"
#include "gui/UpgradeRunner.h"

namespace nimbrel::gui {

namespace {
enum Column { kNo, kModel, kIp, kMac, kAttempts, kStatus };

QString text(const std::string& value) {
    return QString::fromStdString(value);
}
}  // namespace

TUpgradingForm::TUpgradingForm(UpgradeRunner& runner, Prompter& prompter, QWidget* parent)
    : QDialog(parent), runner_(runner), prompter_(prompter) {
    setObjectName("TUpgradingForm");
    setWindowTitle("Upgrade");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Upgrade List:", this));
    lblStep_ = new QLabel(this);
    lblStep_->setObjectName("lblStep");
    lblStep_->setTextFormat(Qt::PlainText);
    lblStep_->hide();
    layout->addWidget(lblStep_);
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

    // Every device of the plan from the start, canaries first, in the order the job takes them.
    const UpgradeSequence::Plan& plan = runner.rollout().plan();
    listed_ = plan.canaries;
    listed_.insert(listed_.end(), plan.rest.begin(), plan.rest.end());
    for (const auto& [device, why] : plan.skipped) listed_.push_back(device);
    for (const DevicePtr& device : listed_) {
        const DeviceIdentity id = device->identity();
        auto* item = new QTreeWidgetItem(listView_);
        rowOf_[device.get()] = listView_->topLevelItemCount() - 1;
        item->setText(kNo, QString::number(listView_->topLevelItemCount()));
        item->setText(kModel, text(id.modelName));
        item->setText(kIp, text(id.ipAddress));
        item->setText(kMac, text(id.macText));
        item->setText(kAttempts, "0");
        item->setText(kStatus, "Initial");
        item->setCheckState(kNo, Qt::Unchecked);
    }
    states_.assign(listed_.size(), UpgradeState::Initial);

    connect(&runner, &UpgradeRunner::rowsChanged, this, &TUpgradingForm::showReport);
    connect(&runner, &UpgradeRunner::upgradeEnded, this, &TUpgradingForm::showReport);
    connect(&runner, &UpgradeRunner::phaseStarted, this, [this](UpgradeRollout::Phase phase, int devices) {
        phase_ = phase;
        if (phase == UpgradeRollout::Phase::Canaries)
            showStep(QString("Canaries: upgrading %1 device(s) first").arg(devices));
    });
    connect(&runner, &UpgradeRunner::rebootStarted, this, [this](int devices) {
        if (phase_ == UpgradeRollout::Phase::Canaries)
            showStep(QString("Canaries: rebooting %1 device(s)").arg(devices));
    });
    connect(&runner, &UpgradeRunner::countdown, this, [this](int seconds) {
        if (phase_ != UpgradeRollout::Phase::Canaries) return;
        const std::string_view wait = messageText(msg::kSearchAfterSeconds);
        showStep("Canaries: " + QString::fromUtf8(wait.data(), static_cast<qsizetype>(wait.size()))
                                    .replace("%s", QString::number(seconds)));
    });
    connect(&runner, &UpgradeRunner::searchWanted, this, [this] {
        if (phase_ == UpgradeRollout::Phase::Canaries && !closing_) emit searchWanted();
    });
    connect(
        &runner, &UpgradeRunner::verified, this,
        [this](const std::vector<UpgradeSequence::Verdict>& verdicts) {
            if (phase_ != UpgradeRollout::Phase::Canaries) return;
            const auto back =
                std::count_if(verdicts.begin(), verdicts.end(), [](const auto& v) { return v.changed(); });
            showStep(QString("Canaries: %1 of %2 back with a new version").arg(back).arg(verdicts.size()));
        });
    connect(&runner, &UpgradeRunner::canariesJudged, this, [this](bool passed, int rest) {
        showStep(passed
                     ? QString("Every canary came back with a new version; upgrading the rest (%1)").arg(rest)
                     : QString("The canaries did not all come back with a new version; the rest are not "
                               "started"));
    });
    connect(&runner, &UpgradeRunner::historyNotWritten, this, [this](const QString& problem) {
        prompter_.warning("The upgrade history was not written: " + problem.toStdString(), "Warning");
    });
}

void TUpgradingForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (started_) return;
    started_ = true;
    runner_.rollout().start();
}

void TUpgradingForm::showStep(const QString& step) {
    lblStep_->setText(step);
    lblStep_->show();
}

void TUpgradingForm::showReport(const UpgradeRollout::Report& report) {
    if (closing_) return;
    phase_ = report.phase;
    for (const UpgradeRollout::Row& row : report.rows) {
        const auto at = rowOf_.find(row.device.get());
        if (at == rowOf_.end()) continue;
        QTreeWidgetItem* item = listView_->topLevelItem(at->second);
        states_[static_cast<std::size_t>(at->second)] = row.state;
        item->setText(kAttempts, QString::number(row.attempts));
        if (row.state == UpgradeState::Done) {
            if (item->text(kStatus) != "OK") {
                item->setText(kStatus, "OK");
                // Canaries have had their reboot.
                if (report.phase == UpgradeRollout::Phase::Rest) item->setCheckState(kNo, Qt::Checked);
            }
            continue;
        }
        QString status = text(UpgradeRollout::statusText(row, report.fileSize));
        if (row.retryWithheld) status += " (not tried again: the failure budget is spent)";
        item->setText(kStatus, status);
    }
    active_ = report.active;
    failures_ = report.failures;
    updateButtons();
}

void TUpgradingForm::updateButtons() {
    std::vector<bool> checked;
    for (int i = 0; i < listView_->topLevelItemCount(); ++i)
        checked.push_back(listView_->topLevelItem(i)->checkState(kNo) == Qt::Checked);
    // The canaries reboot by themselves; the choice is the rest's.
    const bool rest = phase_ == UpgradeRollout::Phase::Rest;
    btnReboot_->setEnabled(rest && UpgradeSession::rebootAllowed(states_, checked));
    btnRetry_->setEnabled(rest && !active_ && failures_ > 0);
}

void TUpgradingForm::retryClicked() {
    btnRetry_->setEnabled(false);
    runner_.rollout().retryFailed();
}

void TUpgradingForm::listClicked() {
    // Only finished devices may be chosen for the reboot.
    for (int i = 0; i < listView_->topLevelItemCount(); ++i) {
        if (states_[static_cast<std::size_t>(i)] != UpgradeState::Done)
            listView_->topLevelItem(i)->setCheckState(kNo, Qt::Unchecked);
    }
    updateButtons();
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
    closing_ = true;
    runner_.rollout().cancel();
    QDialog::reject();
}

void TUpgradingForm::rebootClicked() {
    if (!prompter_.question("Confirm to Reboot?", "Confirm")) return;
    closing_ = true;
    rebootList_.clear();
    for (int i = 0; i < listView_->topLevelItemCount(); ++i) {
        if (listView_->topLevelItem(i)->checkState(kNo) == Qt::Checked)
            rebootList_.push_back(listed_[static_cast<std::size_t>(i)]);
    }
    accept();
}

}  // namespace nimbrel::gui

#include "gui/TEventLogForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/audit/AuditTrail.h"
#include "gui/PlainText.h"

namespace nimbrel::gui {

TEventLogForm::TEventLogForm(std::filesystem::path logFolder, std::string selectedMac, QWidget* parent)
    : QDialog(parent), logFolder_(std::move(logFolder)), selectedMac_(std::move(selectedMac)) {
    setObjectName("TEventLogForm");
    setWindowTitle("Event Log");
    auto* layout = new QVBoxLayout(this);
    const QString mac = withoutMnemonics(QString::fromStdString(selectedMac_));
    onlySelected_ = new QCheckBox(selectedMac_.empty() ? QString("Only the selected device")
                                                       : QString("Only the selected device (%1)").arg(mac),
                                  this);
    onlySelected_->setObjectName("cbOnlySelected");
    onlySelected_->setEnabled(!selectedMac_.empty());
    layout->addWidget(onlySelected_);
    list_ = new QTreeWidget(this);
    list_->setObjectName("lvEvents");
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({"Time", "User", "MAC address", "IP address", "Change", "Outcome"});
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(onlySelected_, &QCheckBox::toggled, this, &TEventLogForm::reload);
    resize(900, 420);
    reload();
}

void TEventLogForm::reload() {
    AuditFilter filter;
    if (onlySelected_->isChecked()) filter.device = selectedMac_;
    const std::vector<AuditRecord> records = readAuditTrail(logFolder_, filter);
    list_->clear();
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        QString change = QString::fromStdString(it->entry.action);
        if (!it->entry.detail.empty()) change += " (" + QString::fromStdString(it->entry.detail) + ")";
        list_->addTopLevelItem(new QTreeWidgetItem(
            QStringList{QString::fromStdString(formatLocalTime(it->when)), QString::fromStdString(it->user),
                        QString::fromStdString(it->entry.mac), QString::fromStdString(it->entry.ip), change,
                        QString::fromStdString(it->entry.outcome)}));
    }
}

}  // namespace nimbrel::gui

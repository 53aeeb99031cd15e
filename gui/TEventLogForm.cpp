/*
 * Fills a table from the audit trail of a log folder, in the constructor and again each time the
 * check box is toggled. The constructor calls reload() before fitColumns(), because widths are
 * measured from the rows present. No rows are kept between reloads: the list is cleared and
 * rebuilt from what the folder holds then.
 */
#include "gui/TEventLogForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "engine/audit/AuditTrail.h"
#include "gui/PlainText.h"

namespace nimbrel::gui {

TEventLogForm::TEventLogForm(std::filesystem::path logFolder, std::string selectedMac, QWidget* parent)
    : QDialog(parent), logFolder_(std::move(logFolder)), selectedMac_(std::move(selectedMac)) {
    setObjectName("TEventLogForm");
    setWindowTitle("Event Log");
    auto* layout = new QVBoxLayout(this);
    // A check box takes an ampersand in its text as a shortcut mark, so the MAC goes through
    // withoutMnemonics() before it joins the caption.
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
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(onlySelected_, &QCheckBox::toggled, this, &TEventLogForm::reload);
    resize(900, 420);
    reload();
    fitColumns(true);
}

void TEventLogForm::fitColumns(bool sizeWindow) {
    // Index of "Change" in the header labels set by the constructor; reload() uses the same 4 for
    // its tooltip.
    constexpr int kChange = 4;
    QHeaderView* header = list_->header();
    std::vector<int> widths;
    int total = 0;
    for (int c = 0; c < header->count(); ++c) {
        list_->resizeColumnToContents(c);  // the widest of its heading and its cells
        widths.push_back(header->sectionSize(c));
        total += widths.back();
    }
    const QMargins margins = layout()->contentsMargins();
    // Width the columns can't use. The scroll bar is counted even while hidden, so that its
    // appearing doesn't cover the last column.
    const int besides = margins.left() + margins.right() + 2 * list_->frameWidth() +
                        list_->verticalScrollBar()->sizeHint().width();
    if (sizeWindow) {
        int wanted = std::max(width(), total + besides);
        if (const QScreen* shown = screen()) wanted = std::min(wanted, shown->availableGeometry().width());
        resize(wanted, height());
    }
    const int room = width() - besides;
    // With room for 860 and columns totalling 1000, a Change column of 400 shrinks to 260. It
    // stops at its heading's size hint, so very wide other columns can still exceed the room.
    if (total > room && header->count() > kChange) {
        widths[kChange] = std::max(header->sectionSizeHint(kChange), widths[kChange] - (total - room));
    }
    for (int c = 0; c < header->count(); ++c) header->resizeSection(c, widths[static_cast<std::size_t>(c)]);
}

void TEventLogForm::reload() {
    AuditFilter filter;
    if (onlySelected_->isChecked()) filter.device = selectedMac_;
    const std::vector<AuditRecord> records = readAuditTrail(logFolder_, filter);
    list_->clear();
    // Walked backwards: the newest change comes first as long as readAuditTrail() returns the
    // oldest first.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        QString change = QString::fromStdString(it->entry.action);
        if (!it->entry.detail.empty()) change += " (" + QString::fromStdString(it->entry.detail) + ")";
        auto* item = new QTreeWidgetItem(
            QStringList{QString::fromStdString(formatLocalTime(it->when)), QString::fromStdString(it->user),
                        QString::fromStdString(it->entry.mac), QString::fromStdString(it->entry.ip), change,
                        QString::fromStdString(it->entry.outcome)});
        item->setToolTip(4, plainToolTip(change));
        list_->addTopLevelItem(item);
    }
    // False during construction, where fitColumns(true) follows; later the columns are refitted
    // but the window keeps its size.
    if (isVisible()) fitColumns(false);
}

}  // namespace nimbrel::gui

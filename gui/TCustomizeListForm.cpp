#include "gui/TCustomizeListForm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/list/ListColumns.h"
#include "gui/AppContext.h"
#include "gui/DeviceListView.h"

namespace nimbrel::gui {

TCustomizeListForm::TCustomizeListForm(AppContext& context, DeviceListView& list, QWidget* parent)
    : QDialog(parent), context_(context), list_(list) {
    setObjectName("TCustomizeListForm");
    setWindowTitle("Customize List View");
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Available field:", this), 0, 0);
    layout->addWidget(new QLabel("Show fileds in order:", this), 0, 2);
    lbAll_ = new QListWidget(this);
    lbAll_->setObjectName("lbAll");
    lbAll_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbSel_ = new QListWidget(this);
    lbSel_->setObjectName("lbSel");
    lbSel_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(lbAll_, 1, 0);
    layout->addWidget(lbSel_, 1, 2);

    // Takes handlers of this class only, so Cancel, which goes to QDialog::reject, is built by
    // hand below.
    const auto button = [this](const char* name, const char* text, void (TCustomizeListForm::*handler)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(button("btnAdd", "Add ->", &TCustomizeListForm::btnAddClick));
    middle->addWidget(button("btnRemove", "<- Remove", &TCustomizeListForm::btnRemoveClick));
    middle->addWidget(button("Button3", "Add All", &TCustomizeListForm::addAllClick));
    QPushButton* removeAll = button("Button4", "Remove All", &TCustomizeListForm::removeAllClick);
    removeAll->setToolTip("Remove All to recovery default columns");
    middle->addWidget(removeAll);
    middle->addWidget(button("dfBtn", "Default", &TCustomizeListForm::defaultClick));
    middle->addStretch();
    layout->addLayout(middle, 1, 1);
    auto* side = new QVBoxLayout;
    side->addStretch();
    side->addWidget(button("upBtn", "Up", &TCustomizeListForm::upClick));
    side->addWidget(button("downBtn", "Down", &TCustomizeListForm::downClick));
    side->addStretch();
    layout->addLayout(side, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = button("btnOk", "OK", &TCustomizeListForm::btnOkClick);
    ok->setDefault(true);
    buttons->addWidget(ok);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("btnCancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons, 2, 0, 1, 4);
    initAction();
}

void TCustomizeListForm::initAction() {
    // Runs from the constructor and again after closing. Only the file and the list's own captions
    // feed it; the available list gets its captions later, in showEvent().
    choice_.init(readColumnList(context_.dataFolder / std::string(kColumnListFileName)),
                 list_.columnCaptions());
    showLists();
}

// The available captions are refilled at each showing, so they follow what the manager holds by
// then. The default captions are noted first, each with its own length as the width, because
// fillAvailable() works from the widths as they stand after those calls.
void TCustomizeListForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    for (const std::string& caption : defaultColumnCaptions())
        context_.manager.noteColumnWidth(caption, caption.size());
    choice_.fillAvailable(context_.manager.columnWidths());
    showLists();
}

// accept() and reject() both end here. After OK this reads back the list just written; after
// Cancel it replaces the abandoned edits, so shownCaptions() agrees with the file once the window
// is closed.
void TCustomizeListForm::done(int result) {
    QDialog::done(result);
    initAction();
}

// Clearing the widgets also loses their selection, so a caller must take selectedRows() before
// this and select again afterwards if the user should keep a row.
void TCustomizeListForm::showLists() {
    const auto fill = [](QListWidget* widget, const std::vector<std::string>& captions) {
        widget->clear();
        for (const std::string& caption : captions) widget->addItem(QString::fromStdString(caption));
    };
    fill(lbAll_, choice_.available());
    fill(lbSel_, choice_.shown());
}

// Walks the rows from the top, so the result is ascending whatever order the user clicked in:
// picking row 2 and then row 0 gives {0, 2}.
std::vector<int> TCustomizeListForm::selectedRows(const QListWidget* list) {
    std::vector<int> rows;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected()) rows.push_back(row);
    }
    return rows;
}

void TCustomizeListForm::btnAddClick() {
    choice_.add(selectedRows(lbAll_));
    showLists();
}

void TCustomizeListForm::btnRemoveClick() {
    choice_.remove(selectedRows(lbSel_));
    showLists();
}

void TCustomizeListForm::addAllClick() {
    choice_.addAll();
    showLists();
}

void TCustomizeListForm::removeAllClick() {
    choice_.removeAll();
    showLists();
}

// An empty result means there is no row to follow, and the user is asked to select one. Otherwise
// it holds the caption's row after the move. Selecting that row again, after the redraw has
// cleared the selection, lets repeated clicks carry the same caption further up.
void TCustomizeListForm::upClick() {
    const auto row = choice_.moveUp(selectedRows(lbSel_));
    if (!row) {
        context_.prompter.information(messageText(msg::kSelectOneItem), "Message");
        return;
    }
    showLists();
    lbSel_->item(*row)->setSelected(true);
}

void TCustomizeListForm::downClick() {
    const auto row = choice_.moveDown(selectedRows(lbSel_));
    if (!row) {
        context_.prompter.information(messageText(msg::kSelectOneItem), "Message");
        return;
    }
    showLists();
    lbSel_->item(*row)->setSelected(true);
}

void TCustomizeListForm::defaultClick() {
    choice_.restoreDefault();
    showLists();
}

// An empty list is refused before anything is written, and the window stays open. The file must be
// written before accept(), because done() reloads choice_ from it, and before columnsChanged(), so
// that a receiver finds the saved columns.
void TCustomizeListForm::btnOkClick() {
    if (choice_.shown().empty()) {
        context_.prompter.warning(messageText(msg::kSelectOneField), "Warning");
        return;
    }
    writeColumnList(context_.dataFolder / std::string(kColumnListFileName), choice_.shown());
    list_.clearSelection();
    emit columnsChanged();
    accept();
}

}  // namespace nimbrel::gui

#include "gui/TAdvancedForm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "gui/AppContext.h"
#include "gui/DialogButtons.h"

namespace nimbrel::gui {

TAdvancedForm::TAdvancedForm(AppContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    setObjectName("TAdvancedForm");
    setWindowTitle("Advanced Options");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    layout->addWidget(pages);

    // One row of the dialog: the option it edits, the widget's object name, the label and the tab,
    // where 0 is "Search" and 1 is "Connection".
    struct Field {
        OptionField field;
        const char* name;
        QString label;
        int page;
    };
    const auto text = [](int number) { return QString::fromUtf8(messageText(number).data()); };
    // Each OptionField needs an entry here: edits_ starts out as null pointers, and BitBtn1Click
    // reads every one of its kOptionFieldCount elements.
    const Field fields[] = {
        {OptionField::RetryCount, "edCount", text(msg::kRetryCountLabel), 0},
        {OptionField::RetryInterval, "edTime", text(msg::kRetryIntervalLabel), 0},
        {OptionField::MulticastRetryCount, "lbledtRetry", "Multicast retry count:", 0},
        {OptionField::ConnectTimeout, "edConnTimeout", text(msg::kConnectTimeoutLabel), 1},
        {OptionField::UpgradeTimeout, "edUpgradeTimeout", text(msg::kUpgradeTimeoutLabel), 1},
        {OptionField::ProtocolTimeout, "protocol_timeout_lbledt", text(msg::kProtocolTimeoutLabel), 1},
    };
    // Created without a parent; addTab below hands them to the tab widget, which then owns them.
    QWidget* page[2] = {new QWidget, new QWidget};
    QFormLayout* form[2] = {new QFormLayout(page[0]), new QFormLayout(page[1])};
    const OptionTexts values = optionTexts(context.manager.settings());
    for (const Field& f : fields) {
        auto* edit = new QLineEdit(QString::fromStdString(values[static_cast<int>(f.field)]), page[f.page]);
        edit->setObjectName(f.name);
        form[f.page]->addRow(f.label, edit);
        // The enum value is the index, not the position in the table, so entries can be reordered
        // freely; RetryInterval, for example, reads its text from and stores its edit at its own
        // number.
        edits_[static_cast<int>(f.field)] = edit;
    }
    pages->addTab(page[0], "Search");
    pages->addTab(page[1], "Connection");
    auto* misc = new QWidget;
    auto* miscLayout = new QVBoxLayout(misc);
    cbSearchOnStart_ = new QCheckBox("Search on start", misc);
    cbSearchOnStart_->setObjectName("cbSearchOnStart");
    cbSearchOnStart_->setChecked(context.store.readSearchOnStart());
    miscLayout->addWidget(cbSearchOnStart_);
    miscLayout->addStretch();
    pages->addTab(misc, "Misc.");

    QPushButton* ok = addOkCancelRow(this, layout, "BitBtn1", "BitBtn2").ok;
    // OK runs the check instead of closing the dialog directly; accept() is called from there.
    connect(ok, &QPushButton::clicked, this, &TAdvancedForm::BitBtn1Click);
}

void TAdvancedForm::BitBtn1Click() {
    OptionTexts texts;
    for (int i = 0; i < kOptionFieldCount; ++i) texts[i] = edits_[i]->text().toStdString();
    const OptionsCheck check =
        checkOptions(texts, cbSearchOnStart_->isChecked(), context_.manager.settings());
    // Nothing has been stored at this point, so an invalid value leaves the settings in use
    // unchanged and the user's other entries in place.
    if (!check.ok) {
        context_.prompter.warning(check.message, "Warning");
        edits_[static_cast<int>(check.failed)]->setFocus();
        return;
    }
    // Values the file cannot take are dropped as a whole, as the program has no other store.
    if (context_.store.storeSearchOptions(check.settings)) context_.manager.setSearchOptions(check.settings);
    accept();
}

}  // namespace nimbrel::gui

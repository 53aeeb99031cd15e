#include "gui/TCustomizeZrnPwdForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"
#include "gui/AppContext.h"

namespace nimbrel::gui {

namespace {

// Item role that carries the real password of a cell, while the display role carries only
// asterisks. Code that needs the password must ask for this role; text() would return the mask.
constexpr int kSecretRole = Qt::UserRole + 1;
constexpr int kPasswordColumn = 3;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

/// The password column shows one mask character per character and is typed hidden.
class PasswordDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The other two overrides cast the editor to QLineEdit without a check, which holds only as
    // long as this one creates nothing else.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* editor = new QLineEdit(parent);
        editor->setEchoMode(QLineEdit::Password);
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        static_cast<QLineEdit*>(editor)->setText(index.data(kSecretRole).toString());
    }
    // Both roles must change together: typing "abcd" stores "abcd" under kSecretRole and "****"
    // for display. The base class would put the typed text into the edit role, which a table item
    // shares with its display role, and so show it.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        const QString secret = static_cast<QLineEdit*>(editor)->text();
        model->setData(index, secret, kSecretRole);
        model->setData(index, QString(secret.size(), QChar('*')), Qt::DisplayRole);
    }
};

}  // namespace

TCustomizeZrnPwdForm::TCustomizeZrnPwdForm(AppContext& context, std::function<void()> search, QWidget* parent)
    : QDialog(parent),
      context_(context),
      search_(std::move(search)),
      model_(context.manager, context.dataFolder, context.utilityPassword) {
    setObjectName("TCustomizeZrnPwdForm");
    setWindowTitle("Device Login Options");
    auto* layout = new QVBoxLayout(this);
    chkEnableDefalutLogin_ = new QCheckBox("Enable default login", this);
    chkEnableDefalutLogin_->setObjectName("chkEnableDefalutLogin");
    layout->addWidget(chkEnableDefalutLogin_);
    auto* found = new QHBoxLayout;
    found->addWidget(new QLabel("Found device(s):", this));
    cbZRNS_ = new QComboBox(this);
    cbZRNS_->setObjectName("cbZRNS");
    cbZRNS_->setMinimumWidth(240);
    found->addWidget(cbZRNS_, 1);
    auto* add = new QPushButton("Add", this);
    add->setObjectName("btnAdd");
    found->addWidget(add);
    layout->addLayout(found);
    sg_ = new QTableWidget(0, 4, this);
    sg_->setObjectName("sg");
    sg_->setHorizontalHeaderLabels({"Last IP", "Device MAC address", "Username", "Password"});
    sg_->verticalHeader()->setVisible(false);
    sg_->setSelectionBehavior(QAbstractItemView::SelectRows);
    sg_->setSelectionMode(QAbstractItemView::SingleSelection);
    sg_->setItemDelegateForColumn(kPasswordColumn, new PasswordDelegate(sg_));
    sg_->horizontalHeader()->setStretchLastSection(true);
    sg_->setColumnWidth(0, 110);
    sg_->setColumnWidth(1, 150);
    sg_->setColumnWidth(2, 110);
    layout->addWidget(sg_);
    auto* buttons = new QHBoxLayout;
    auto* del = new QPushButton("Delete", this);
    del->setObjectName("btnDel");
    auto* save = new QPushButton("OK", this);
    save->setObjectName("btnSave");
    save->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("btnCancel");
    buttons->addWidget(del);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &TCustomizeZrnPwdForm::btnAddClick);
    connect(del, &QPushButton::clicked, this, &TCustomizeZrnPwdForm::btnDelClick);
    connect(save, &QPushButton::clicked, this, &TCustomizeZrnPwdForm::btnSaveClick);
    connect(cancel, &QPushButton::clicked, this, &TCustomizeZrnPwdForm::btnCancelClick);
    resize(600, 360);

    model_.fill();
    chkEnableDefalutLogin_->setChecked(model_.defaultLoginEnabled());
    for (const std::string& entry : model_.foundDevices()) cbZRNS_->addItem(qs(entry));
    cbZRNS_->setCurrentIndex(cbZRNS_->count() > 0 ? 0 : -1);
    showRows();
    damageLabel_ = new QLabel(this);
    damageLabel_->setTextFormat(Qt::PlainText);
    damageLabel_->setObjectName("lblDamage");
    damageLabel_->setWordWrap(true);
    damageLabel_->setStyleSheet("color: #b00000;");
    layout->insertWidget(0, damageLabel_);
    showDamage();
}

// Runs once during construction and again after a successful save, so the label follows whatever
// damage text the model then holds and disappears when there is none.
void TCustomizeZrnPwdForm::showDamage() {
    const std::string& damage = model_.damageText();
    damageLabel_->setVisible(!damage.empty());
    if (!damage.empty()) {
        damageLabel_->setText(qs(damage + ". Saving keeps the file as it is now in " +
                                 loginBackupPath(context_.dataFolder).string() + "."));
    }
}

// The prompt appears once in the life of the window, however often it is shown; the label stays as
// the lasting notice. The flag is set before the prompt, so a show event arriving while the prompt
// is open does not raise a second one.
void TCustomizeZrnPwdForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!model_.damageText().empty() && !damageWarned_) {
        damageWarned_ = true;
        context_.prompter.warning(model_.damageText() + ".", "Warning");
    }
}

// Overwrites every cell from the model, so edits not yet taken over are lost here. The table owns
// the new items and deletes the ones they replace.
void TCustomizeZrnPwdForm::showRows() {
    const auto& rows = model_.rows();
    sg_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const LoginRow& row = rows[r];
        const QString cells[] = {qs(row.lastIp), qs(row.mac), qs(row.user),
                                 QString(static_cast<int>(row.password.size()), QChar('*'))};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // The IP and MAC address columns, 0 and 1, become read-only. Columns 2 and 3 stay
            // editable, and they are the two that takeEdits() reads.
            if (c < 2) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (c == kPasswordColumn) item->setData(kSecretRole, qs(row.password));
            sg_->setItem(r, c, item);
        }
    }
}

// Depends on table row r and model row r being the same login, so it must run before the model
// gains or loses a row. The password comes from kSecretRole; reading the cell text would store the
// asterisks as the password.
void TCustomizeZrnPwdForm::takeEdits() {
    for (int r = 0; r < sg_->rowCount(); ++r) {
        model_.setUser(static_cast<std::size_t>(r), sg_->item(r, 2)->text().toStdString());
        model_.setPassword(static_cast<std::size_t>(r),
                           sg_->item(r, kPasswordColumn)->data(kSecretRole).toString().toStdString());
    }
}

void TCustomizeZrnPwdForm::btnAddClick() {
    if (cbZRNS_->currentIndex() < 0) return;
    takeEdits();
    if (model_.addFoundDevice(cbZRNS_->currentText().toStdString(), context_.prompter)) showRows();
}

// Edits are taken first because a removal shifts the later rows: once row 0 is gone, the login in
// table row 1 is row 0 of the model.
void TCustomizeZrnPwdForm::btnDelClick() {
    takeEdits();
    if (model_.remove(static_cast<std::size_t>(std::max(0, sg_->currentRow())))) showRows();
}

void TCustomizeZrnPwdForm::btnSaveClick() {
    takeEdits();
    model_.setDefaultLoginEnabled(chkEnableDefalutLogin_->isChecked());
    if (model_.save(context_.prompter) != LoginListModel::SaveResult::Saved) return;
    showDamage();
    const bool searchNow = context_.prompter.question(messageText(msg::kSearchDevicesQuestion),
                                                      messageText(msg::kSearchCaption));
    closing_ = true;
    if (searchNow) {
        hide();
        if (search_) search_();
    }
    QDialog::done(QDialog::Accepted);
}

void TCustomizeZrnPwdForm::btnCancelClick() {
    reject();
}

// Cancel, the Escape key and the title bar all arrive here, so the question is asked in one place.
// Answering no leaves the window open with its edits.
void TCustomizeZrnPwdForm::reject() {
    if (closing_ || context_.prompter.question("Are you sure you want to cancel?", "Confirm"))
        QDialog::reject();
}

}  // namespace nimbrel::gui

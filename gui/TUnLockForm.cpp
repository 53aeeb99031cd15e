#include "gui/TUnLockForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/DialogButtons.h"

namespace nimbrel::gui {

TUnLockForm::TUnLockForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TUnLockForm");
    setWindowTitle("Unlock");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    userName_ = new QLineEdit("admin", this);
    userName_->setObjectName("userName");
    userName_->setMaxLength(32);
    pwd_ = new QLineEdit(this);
    pwd_->setObjectName("pwd");
    pwd_->setMaxLength(32);
    pwd_->setEchoMode(QLineEdit::Password);
    form->addRow("Username:", userName_);
    form->addRow("Password:", pwd_);
    layout->addLayout(form);
    QPushButton* ok = addOkCancelRow(this, layout, "BitBtn1", "BitBtn2").ok;
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The user name is already filled in, so typing starts in the password field.
    pwd_->setFocus();
}

std::string TUnLockForm::userName() const {
    return userName_->text().toStdString();
}
std::string TUnLockForm::password() const {
    return pwd_->text().toStdString();
}

}  // namespace nimbrel::gui

#include "gui/TUnLockForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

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
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("BitBtn1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("BitBtn2");
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    pwd_->setFocus();
}

std::string TUnLockForm::userName() const {
    return userName_->text().toStdString();
}
std::string TUnLockForm::password() const {
    return pwd_->text().toStdString();
}

}  // namespace nimbrel::gui

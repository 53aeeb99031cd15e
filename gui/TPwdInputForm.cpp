/*
 * Collects a new password typed twice and passes both texts to StartupLogin, which judges them and
 * creates the password. OK closes the dialog only when that check passes; a refused pair brings a
 * warning and leaves the window open for another try. Leaving without a password goes through a
 * yes/no question first, so the dialog ends accepted after a passing check or rejected after a
 * confirmed cancel.
 */
#include "gui/TPwdInputForm.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/Prompter.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/credentials/PasswordRules.h"
#include "engine/credentials/StartupLogin.h"

namespace nimbrel::gui {

TPwdInputForm::TPwdInputForm(StartupLogin& login, Prompter& prompter, QWidget* parent)
    : QDialog(parent), login_(login), prompter_(prompter) {
    setObjectName("TPwdInputForm");
    setWindowTitle("Nimbrel Tool - Initial Settings");
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(QString::fromUtf8(messageText(msg::kCreatePassword).data()), this);
    caption->setObjectName("Panel");
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    layout->addWidget(caption);
    auto* form = new QFormLayout;
    edPwd_ = new QLineEdit(this);
    edPwd_->setObjectName("edPwd");
    edPwdConfirm_ = new QLineEdit(this);
    edPwdConfirm_->setObjectName("edPwdConfirm");
    // Both fields share one limit. With different limits a long password could be cut in one field
    // only, and the two texts would then differ.
    for (QLineEdit* edit : {edPwd_, edPwdConfirm_}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(static_cast<int>(kMaxPasswordLength));
    }
    form->addRow("Password:", edPwd_);
    form->addRow("Confirm:", edPwdConfirm_);
    layout->addLayout(form);
    auto* next = new QPushButton("OK", this);
    next->setObjectName("btnNext");
    next->setDefault(true);
    layout->addWidget(next, 0, Qt::AlignRight);
    connect(next, &QPushButton::clicked, this, &TPwdInputForm::btnNextClick);
}

void TPwdInputForm::btnNextClick() {
    const StartupLogin::Creation result =
        login_.createPassword(edPwd_->text().toStdString(), edPwdConfirm_->text().toStdString());
    if (!result.check.ok()) {
        prompter_.warning(passwordCheckText(result.check), "Warning");
        edPwd_->setFocus();
        return;
    }
    // A key.dat that could not be written is found missing by the start-up, which then ends.
    QDialog::done(QDialog::Accepted);
}

bool TPwdInputForm::confirmCancel() {
    return prompter_.question(messageText(msg::kCancelPasswordSettings), "Confirm");
}

// QDialog's close handling calls reject() and ignores the close if the window is still visible
// afterwards. Not calling the base class on a "no" is therefore enough to keep the dialog open.
void TPwdInputForm::reject() {
    if (confirmCancel()) QDialog::reject();
}

}  // namespace nimbrel::gui

#include "gui/TChangePwdForm.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/credentials/PasswordRules.h"
#include "gui/AppContext.h"
#include "gui/DialogButtons.h"

namespace nimbrel::gui {

TChangePwdForm::TChangePwdForm(AppContext& context, QWidget* parent) : QDialog(parent), context_(context) {
    setObjectName("TChangePwdForm");
    setWindowTitle("Utility Login Options");
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Change login password", this);
    auto* form = new QFormLayout(group);
    const auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setEchoMode(QLineEdit::Password);
        // Caps typing at the length limit of the password rules, so longer input cannot be
        // entered.
        e->setMaxLength(static_cast<int>(kMaxPasswordLength));
        return e;
    };
    edCur_ = edit("edCur");
    edNew_ = edit("edNew");
    edConfirm_ = edit("edConfirm");
    form->addRow("Current password:", edCur_);
    form->addRow("New password:", edNew_);
    form->addRow("Confirm password:", edConfirm_);
    layout->addWidget(group);
    QPushButton* ok = addOkCancelRow(this, layout).ok;
    connect(ok, &QPushButton::clicked, this, &TChangePwdForm::btnOkClick);
}

void TChangePwdForm::btnOkClick() {
    const PasswordMaskTable& table = context_.manager.settings().passwordMaskTable;
    const std::string current = edCur_->text().toStdString();
    const std::string fresh = edNew_->text().toStdString();
    const PasswordCheck check = checkPasswordChange(current, fresh, edConfirm_->text().toStdString(),
                                                    readKeyFileBytes(context_.dataFolder), table);
    if (!check.ok()) {
        context_.prompter.warning(passwordCheckText(check), "Warning");
        // Puts the cursor in the field the check blames; anything other than the current or
        // confirm field falls to the new password.
        switch (check.focus) {
            case PasswordField::Current:
                edCur_->setFocus();
                break;
            case PasswordField::Confirm:
                edConfirm_->setFocus();
                break;
            default:
                edNew_->setFocus();
                break;
        }
        return;
    }
    // The old password comes from the context, not from the edit, as it is the one in use for the
    // login list.
    switch (changeUtilityPassword(context_.dataFolder, table, context_.utilityPassword, fresh)) {
        case PasswordChange::Updated:
            // Updated only on success; after a failure the context must keep the password that the
            // stored login list still uses.
            context_.utilityPassword = fresh;
            context_.prompter.information(messageText(msg::kPasswordUpdated), "Message");
            break;
        case PasswordChange::LoginListUnreadable:
            // The list is read again with the unchanged password to describe what is wrong with
            // it.
            context_.prompter.warning(
                loginFileDamageText(context_.dataFolder,
                                    readLoginFile(context_.dataFolder, table, context_.utilityPassword)) +
                    ".\nThe utility password is not changed.",
                "Warning");
            break;
        case PasswordChange::SaveFailed:
            context_.prompter.warning(std::string(kSaveFail), "Warning");
            break;
    }
    accept();
}

}  // namespace nimbrel::gui

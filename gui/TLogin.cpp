#include "gui/TLogin.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "engine/Messages.h"
#include "engine/Prompter.h"
#include "engine/credentials/CredentialFiles.h"
#include "engine/credentials/StartupLogin.h"
#include "gui/DialogButtons.h"

namespace nimbrel::gui {

namespace {
QString text(int number) {
    return QString::fromUtf8(messageText(number).data(), messageText(number).size());
}
}  // namespace

TLogin::TLogin(StartupLogin& login, Prompter& prompter, QWidget* parent)
    : QDialog(parent), login_(login), prompter_(prompter) {
    setObjectName("TLogin");
    setWindowTitle("Vennholt Nimbrel - Login");
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(text(msg::kProductName), this);
    title->setObjectName("lblTitle");
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    rbSearch_ = new QRadioButton(text(msg::kDeviceSearchOnly), this);
    rbSearch_->setObjectName("rbSearch");
    rbZrnMana_ = new QRadioButton(text(msg::kDeviceManagement), this);
    rbZrnMana_->setObjectName("rbZrnMana");
    rbSearch_->setChecked(true);
    layout->addWidget(rbSearch_);
    layout->addWidget(rbZrnMana_);
    auto* form = new QFormLayout;
    edPwd_ = new QLineEdit(this);
    edPwd_->setObjectName("edPwd");
    edPwd_->setEchoMode(QLineEdit::Password);
    edPwd_->setMaxLength(static_cast<int>(kMaxPasswordLength));
    // Matches the preselected search mode. It is set by hand because the toggled signal is not
    // connected yet when that button is checked.
    edPwd_->setEnabled(false);
    form->addRow("Password:", edPwd_);
    layout->addLayout(form);
    QPushButton* ok = addOkCancelRow(this, layout).ok;
    // Listening to one button is enough: the two exclude each other as children of the same
    // parent, so a change of mode toggles this one too.
    connect(rbSearch_, &QRadioButton::toggled, this, &TLogin::modeChanged);
    connect(ok, &QPushButton::clicked, this, &TLogin::okClick);
}

void TLogin::modeChanged() {
    edPwd_->setEnabled(rbZrnMana_->isChecked());
    // Focus comes after enabling, since a disabled field cannot take it.
    if (rbZrnMana_->isChecked()) edPwd_->setFocus();
}

void TLogin::okClick() {
    if (rbSearch_->isChecked()) {
        // Search mode needs no password, so anything typed earlier is ignored.
        login_.chooseSearchOnly();
        accept();
        return;
    }
    const UtilityLoginCheck check = login_.chooseManagement(edPwd_->text().toStdString());
    if (check.accepted) {
        accept();
        return;
    }
    // A message number of 0 means a refusal without a warning; the focus still returns to the
    // field.
    if (check.message != 0) prompter_.warning(messageText(check.message), "Warning");
    edPwd_->setFocus();
}

}  // namespace nimbrel::gui

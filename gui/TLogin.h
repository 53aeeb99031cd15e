#pragma once
// The start-up login: "Device Search only", or "Device Management" with the utility password.

#include <QDialog>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace nimbrel {
class Prompter;
class StartupLogin;
}  // namespace nimbrel

namespace nimbrel::gui {

class TLogin : public QDialog {
    Q_OBJECT
  public:
    TLogin(StartupLogin& login, Prompter& prompter, QWidget* parent = nullptr);
    void okClick();

  private:
    void modeChanged();

    StartupLogin& login_;
    Prompter& prompter_;
    QRadioButton* rbSearch_;
    QRadioButton* rbZrnMana_;
    QLineEdit* edPwd_;
};

}  // namespace nimbrel::gui

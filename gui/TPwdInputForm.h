#pragma once
// "Initial Settings": the utility password is created on first start.

#include <QDialog>

class QLineEdit;

namespace nimbrel {
class Prompter;
class StartupLogin;
}  // namespace nimbrel

namespace nimbrel::gui {

class TPwdInputForm : public QDialog {
    Q_OBJECT
  public:
    TPwdInputForm(StartupLogin& login, Prompter& prompter, QWidget* parent = nullptr);
    void btnNextClick();

  protected:
    /// The title bar's close and Escape ask before the dialog gives up.
    void reject() override;

  private:
    bool confirmCancel();

    StartupLogin& login_;
    Prompter& prompter_;
    QLineEdit* edPwd_;
    QLineEdit* edPwdConfirm_;
};

}  // namespace nimbrel::gui

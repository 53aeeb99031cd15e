#pragma once
// "Utility Login Options": changes the utility password.

#include <QDialog>

class QLineEdit;

namespace nimbrel::gui {

struct AppContext;

class TChangePwdForm : public QDialog {
    Q_OBJECT
  public:
    explicit TChangePwdForm(AppContext& context, QWidget* parent = nullptr);
    void btnOkClick();

  private:
    AppContext& context_;
    QLineEdit* edCur_;
    QLineEdit* edNew_;
    QLineEdit* edConfirm_;
};

}  // namespace nimbrel::gui

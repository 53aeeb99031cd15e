#pragma once
// "Unlock": the login typed for the selected locked devices.

#include <QDialog>
#include <string>

class QLineEdit;

namespace nimbrel::gui {

class TUnLockForm : public QDialog {
    Q_OBJECT
  public:
    explicit TUnLockForm(QWidget* parent = nullptr);
    std::string userName() const;
    std::string password() const;

  private:
    QLineEdit* userName_;
    QLineEdit* pwd_;
};

}  // namespace nimbrel::gui

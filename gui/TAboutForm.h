#pragma once
// "About": product name and version.

#include <QDialog>

namespace nimbrel::gui {

class TAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* parent = nullptr);
};

}  // namespace nimbrel::gui

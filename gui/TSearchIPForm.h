#pragma once
// "Search IP": a search of one address.

#include <QDialog>

namespace nimbrel::gui {

class IpEdit;
class TAppForm;

class TSearchIPForm : public QDialog {
    Q_OBJECT
  public:
    explicit TSearchIPForm(TAppForm& app);
    void btnOkClick();

  private:
    TAppForm& app_;
    IpEdit* ipEdit_;
};

}  // namespace nimbrel::gui

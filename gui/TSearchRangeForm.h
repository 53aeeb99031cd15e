#pragma once
// "Search Range": a search of every address of a range inside one class C network.

#include <QDialog>

namespace nimbrel::gui {

class IpEdit;
class TAppForm;

class TSearchRangeForm : public QDialog {
    Q_OBJECT
  public:
    explicit TSearchRangeForm(TAppForm& app);
    void btnOkClick();

  private:
    TAppForm& app_;
    IpEdit* ipStart_;
    IpEdit* ipEnd_;
};

}  // namespace nimbrel::gui

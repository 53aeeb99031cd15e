#pragma once
// "Search Range": a search of every address of a range inside one class C network.

#include <QDialog>

namespace nimbrel::gui {

class IpEdit;
class SearchController;

class TSearchRangeForm : public QDialog {
    Q_OBJECT
  public:
    explicit TSearchRangeForm(SearchController& search);
    void btnOkClick();

  private:
    SearchController& search_;
    IpEdit* ipStart_;
    IpEdit* ipEnd_;
};

}  // namespace nimbrel::gui

#pragma once
// "Search IP": a search of one address.

#include <QDialog>

namespace nimbrel::gui {

class IpEdit;
class SearchController;

class TSearchIPForm : public QDialog {
    Q_OBJECT
  public:
    explicit TSearchIPForm(SearchController& search);
    void btnOkClick();

  private:
    SearchController& search_;
    IpEdit* ipEdit_;
};

}  // namespace nimbrel::gui

#pragma once
// "Customize List View": which columns the device list shows and in which order.

#include <QDialog>

#include "engine/list/ColumnChoice.h"

class QListWidget;

namespace nimbrel::gui {

struct AppContext;
class DeviceListView;

class TCustomizeListForm : public QDialog {
    Q_OBJECT
  public:
    TCustomizeListForm(AppContext& context, DeviceListView& list, QWidget* parent = nullptr);

    const std::vector<std::string>& shownCaptions() const { return choice_.shown(); }
    /// Reloads the shown captions from the column file.
    void initAction();

    void btnAddClick();
    void btnRemoveClick();
    void addAllClick();
    void removeAllClick();
    void upClick();
    void downClick();
    void defaultClick();
    void btnOkClick();

  signals:
    /// The shown captions were saved; the list is to be rebuilt.
    void columnsChanged();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void showLists();
    static std::vector<int> selectedRows(const QListWidget* list);

    AppContext& context_;
    DeviceListView& list_;
    ColumnChoice choice_;
    QListWidget* lbAll_;
    QListWidget* lbSel_;
};

}  // namespace nimbrel::gui

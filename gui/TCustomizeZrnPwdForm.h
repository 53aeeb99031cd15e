#pragma once
// "Device Login Options": the device login list, its default logins and the default-login switch.

#include <QDialog>
#include <functional>

#include "engine/credentials/LoginListModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;

namespace nimbrel::gui {

struct AppContext;

class TCustomizeZrnPwdForm : public QDialog {
    Q_OBJECT
  public:
    /// `search` runs the main window's search when the user asks for one after saving.
    TCustomizeZrnPwdForm(AppContext& context, std::function<void()> search, QWidget* parent = nullptr);

    void btnAddClick();
    void btnDelClick();
    void btnSaveClick();
    void btnCancelClick();
    const LoginListModel& model() const { return model_; }

  protected:
    void reject() override;
    void showEvent(QShowEvent* event) override;

  private:
    void showRows();
    void showDamage();
    void takeEdits();

    AppContext& context_;
    std::function<void()> search_;
    LoginListModel model_;
    QCheckBox* chkEnableDefalutLogin_;
    QComboBox* cbZRNS_;
    QTableWidget* sg_;
    QLabel* damageLabel_ = nullptr;
    bool closing_ = false;
    bool damageWarned_ = false;
};

}  // namespace nimbrel::gui

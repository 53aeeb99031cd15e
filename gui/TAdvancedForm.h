#pragma once
// "Advanced Options": the search and connection options and the search-on-start flag.

#include <QDialog>
#include <array>

#include "engine/settings/OptionsRules.h"

class QCheckBox;
class QLineEdit;

namespace nimbrel::gui {

struct AppContext;

class TAdvancedForm : public QDialog {
    Q_OBJECT
  public:
    explicit TAdvancedForm(AppContext& context, QWidget* parent = nullptr);
    /// Checks the values and stores them; the dialog stays open on an invalid value.
    void BitBtn1Click();

  private:
    AppContext& context_;
    std::array<QLineEdit*, kOptionFieldCount> edits_{};
    QCheckBox* cbSearchOnStart_;
};

}  // namespace nimbrel::gui

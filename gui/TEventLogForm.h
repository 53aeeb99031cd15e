#pragma once
// "Event Log": the changes made to devices from this data folder, newest first, optionally only
// those of the device selected in the main window.

#include <QDialog>
#include <filesystem>
#include <string>

class QCheckBox;
class QTreeWidget;

namespace nimbrel::gui {

class TEventLogForm : public QDialog {
    Q_OBJECT
  public:
    /// `selectedMac` is the main window's selected device, empty when none is selected.
    TEventLogForm(std::filesystem::path logFolder, std::string selectedMac, QWidget* parent = nullptr);

    /// Reads the log again.
    void reload();

  private:
    /// Columns as wide as what they hold, the window as wide as its columns, as far as the screen
    /// allows; past that the Change column gives way, its full text in a tooltip, so that the
    /// Outcome stays in view. The window itself is sized only once.
    void fitColumns(bool sizeWindow);

    const std::filesystem::path logFolder_;
    const std::string selectedMac_;
    QTreeWidget* list_ = nullptr;
    QCheckBox* onlySelected_ = nullptr;
};

}  // namespace nimbrel::gui

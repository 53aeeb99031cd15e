#pragma once
// "Upgrade": the firmware file for an upgrade, chosen in a file dialog.

#include <QDialog>
#include <cstdint>
#include <optional>

#include "engine/upgrade/FirmwareFile.h"
#include "gui/FolderMemory.h"

class QLineEdit;

namespace nimbrel {
class Prompter;
}

namespace nimbrel::gui {

class TUploadForm : public QDialog {
    Q_OBJECT
  public:
    explicit TUploadForm(Prompter& prompter, QWidget* parent = nullptr);

    /// What "Browse" does once the file dialog returned a name; tests call it in its place.
    void setChosenPath(const QString& path);
    /// The checked file after "OK".
    const std::optional<FirmwareFile>& chosenFile() const { return chosen_; }
    bool fileChosen() const { return chosen_.has_value(); }
    /// "Browse" opens where the last file was chosen; without, in the home folder.
    void setFolderMemory(FolderMemory folders) { folders_.emplace(folders); }

  private:
    void browse();
    void ok();

    Prompter& prompter_;
    QLineEdit* edFile_;
    QString dialogPath_;  // the file last chosen in the dialog; typed text is not used
    std::optional<FirmwareFile> chosen_;
    std::optional<FolderMemory> folders_;
};

}  // namespace nimbrel::gui

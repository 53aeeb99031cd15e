#pragma once
// "Upgrade": the firmware file for an upgrade, chosen in a file dialog, and how the rollout goes
// (canaries, the failure budget, retries, devices already at a version left out).

#include <QDialog>
#include <cstdint>
#include <optional>

#include "engine/upgrade/FirmwareFile.h"
#include "engine/upgrade/UpgradeRollout.h"
#include "gui/FolderMemory.h"

class QLineEdit;
class QSpinBox;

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
    /// The plan and the policy the dialog's fields ask for; the waits and the reboot are the
    /// caller's.
    UpgradeRollout::Options rolloutOptions() const;
    /// "Browse" opens where the last file was chosen; without, in the home folder.
    void setFolderMemory(FolderMemory folders) { folders_.emplace(folders); }

  private:
    void browse();
    void ok();

    Prompter& prompter_;
    QLineEdit* edFile_;
    QSpinBox* spCanaries_;
    QSpinBox* spMaxFailures_;
    QSpinBox* spRetries_;
    QLineEdit* edSkipVersion_;
    QString dialogPath_;  // the file last chosen in the dialog; typed text is not used
    std::optional<FirmwareFile> chosen_;
    std::optional<FolderMemory> folders_;
};

}  // namespace nimbrel::gui

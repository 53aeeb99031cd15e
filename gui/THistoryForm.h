#pragma once
// "History...": one device's kept configurations, newest first (date, summary); the diff between
// any two selected (added lines green, removed red); "Restore This Version" asks, then hands the
// version's bytes to the caller, which loads them through the import job.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "engine/Prompter.h"
#include "engine/history/ConfigRepository.h"

class QListWidget;
class QPushButton;
class QTextEdit;

namespace nimbrel::gui {

class THistoryForm : public QDialog {
    Q_OBJECT
  public:
    using Restore = std::function<void(const std::string& config)>;

    /// `stem` names the device's files in `repository`.
    THistoryForm(const ConfigRepository& repository, std::string stem, Prompter& prompter, Restore restore,
                 QWidget* parent = nullptr);

    QListWidget* versionList() const { return list_; }
    QTextEdit* diffView() const { return diff_; }
    QPushButton* restoreButton() const { return restore_; }
    const std::vector<DeviceVersion>& versions() const { return versions_; }

    /// The diff between the two selected versions (older to newer), or from the one selected to
    /// the version before it.
    void showDiff();
    void restoreSelected();

  private:
    const ConfigRepository& repository_;
    const std::string stem_;
    Prompter& prompter_;
    Restore onRestore_;
    std::vector<DeviceVersion> versions_;
    QListWidget* list_;
    QTextEdit* diff_;
    QPushButton* restore_;
};

}  // namespace nimbrel::gui

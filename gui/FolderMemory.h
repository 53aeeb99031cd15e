#pragma once
// Where the file and folder dialogs open: the folder the user last chose in, kept in the settings
// across runs, else the user's home; never the folder the program happened to start in.

#include <QString>

class QWidget;

namespace nimbrel {
class SettingsStore;
}

namespace nimbrel::gui {

class FolderMemory {
  public:
    explicit FolderMemory(const SettingsStore& store);

    /// The folder last chosen in when it is still there, else the home folder.
    QString startFolder() const;

    // The dialogs; each keeps the folder of what was chosen. An empty text when cancelled (a null
    // one for the folder dialog).
    QString openFile(QWidget* parent, const QString& caption, const QString& filter) const;
    QString saveFile(QWidget* parent, const QString& caption, const QString& filter,
                     QString* chosenFilter) const;
    QString folder(QWidget* parent, const QString& caption) const;

  private:
    QString startIn() const;
    void rememberFolderOf(const QString& chosen, bool isFolder) const;

    const SettingsStore& store_;
};

}  // namespace nimbrel::gui

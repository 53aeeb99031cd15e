#include "gui/FolderMemory.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "engine/settings/SettingsStore.h"

namespace nimbrel::gui {

FolderMemory::FolderMemory(const SettingsStore& store) : store_(store) {}

QString FolderMemory::startFolder() const {
    if (const auto last = store_.readLastFolder()) {
        const QString folder = QString::fromStdString(last->string());
        if (QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

QString FolderMemory::startIn() const {
    // Without the separator a file dialog takes the folder's name for a file name in its parent.
    return startFolder() + '/';
}

void FolderMemory::rememberFolderOf(const QString& chosen, bool isFolder) const {
    if (chosen.isEmpty()) return;
    const QString folder = isFolder ? QFileInfo(chosen).absoluteFilePath() : QFileInfo(chosen).absolutePath();
    store_.storeLastFolder(folder.toStdString());
}

QString FolderMemory::openFile(QWidget* parent, const QString& caption, const QString& filter) const {
    const QString chosen = QFileDialog::getOpenFileName(parent, caption, startIn(), filter);
    rememberFolderOf(chosen, false);
    return chosen;
}

QString FolderMemory::saveFile(QWidget* parent, const QString& caption, const QString& filter,
                               QString* chosenFilter) const {
    const QString chosen = QFileDialog::getSaveFileName(parent, caption, startIn(), filter, chosenFilter);
    rememberFolderOf(chosen, false);
    return chosen;
}

QString FolderMemory::folder(QWidget* parent, const QString& caption) const {
    const QString chosen = QFileDialog::getExistingDirectory(parent, caption, startIn());
    rememberFolderOf(chosen, true);
    return chosen;
}

}  // namespace nimbrel::gui

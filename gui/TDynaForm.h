#pragma once
// The docked "Overview" window: the interface description of the chosen device, one tab per
// interface, nested tabs for groups that ask for them, a label, a signal picture or a drop-down
// list per item.

#include <QDockWidget>
#include <filesystem>
#include <vector>

#include "protocol/InterfaceInfo.h"

class QTabWidget;
class QWidget;

namespace nimbrel::gui {

class TDynaForm : public QDockWidget {
    Q_OBJECT
  public:
    TDynaForm(std::filesystem::path dataFolder, bool searchOnly, QWidget* parent = nullptr);

    /// Shows `model`; nothing in search-only mode.
    void build(const InterfaceInfo& model);
    /// Removes every tab built.
    void clear();

    QTabWidget* pageControl() const { return pageControl_; }
    int lastInfoTab() const { return lastInfoTab_; }

    /// The lines a list item offers: a final line without a line feed counts when not empty.
    static QStringList listLines(const std::string& value);

  private:
    void clearSheets();
    QString nextName(const char* prefix, bool advance = true);
    void layoutGroup(QWidget* panel, const GroupItems* items);
    QPixmap signalPicture(const std::string& value) const;

    std::filesystem::path dataFolder_;
    bool searchOnly_;
    QTabWidget* pageControl_;
    std::vector<QWidget*> sheets_;
    int lastInfoTab_ = 0;
};

}  // namespace nimbrel::gui

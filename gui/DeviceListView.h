#pragma once
// The device list of the main window: the devices of the broadcast registry through a model that
// follows the engine's changes, narrowed by the filter box and sorted by a header click.

#include <QTableView>
#include <functional>
#include <string>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/list/CommandEnabling.h"
#include "engine/list/ListExport.h"
#include "engine/session/SessionEvent.h"

namespace nimbrel::gui {

class DeviceFilterProxy;
class DeviceTableModel;

class DeviceListView : public QTableView {
    Q_OBJECT
  public:
    DeviceListView(SearchManager& manager, QWidget* parent = nullptr);

    DeviceTableModel& devices() { return *devices_; }

    /// The captions after the number column.
    std::vector<std::string> captions() const;
    /// Every column caption, the number column first.
    std::vector<std::string> columnCaptions() const;

    /// Columns from the chosen captions, sized by the widest values seen, in registry order again.
    /// The rows stay; their cells are taken again only when the captions changed.
    void buildCustomColumns(const std::vector<std::string>& captions);
    /// Columns from the chosen captions when the window first shows; nothing when none is chosen.
    void buildColumnsAtShow(const std::vector<std::string>& captions);
    /// Rows for the records the registry gained, none for those it lost.
    void syncRows();
    void clearRows();
    /// A row takes what the session sent of its device.
    void refreshRow(const event::DeviceChanged& changed);
    void refreshRow(const ZrnDevice& device);

    bool listsDevice(const std::string& macText) const;
    void selectRowsByMac(const std::string& macText);

    /// Shows only the rows with `text` in any shown column, without regard to case; an empty text
    /// shows every row. Hidden rows leave the selection.
    void setFilter(const QString& text);
    const QString& filter() const;
    /// Rows shown, after the filter.
    int rowCount() const;
    /// Rows listed, whatever the filter.
    int totalRowCount() const;
    int columnCount() const;
    /// The text of a shown cell (row and column as shown by the model, before any moved section).
    QString cellText(int row, int column) const;

    /// The rows as they are shown: the visible columns in their order, the rows in their order.
    ShownTable shownTable() const;

    /// The device of a shown row; none when out of range or its record left the registry.
    DevicePtr deviceAt(int row) const;
    std::string macAt(int row) const;
    /// Selected shown rows in list order.
    std::vector<int> selectedRowsInOrder() const;
    std::vector<SelectedRow> selection() const;
    /// The device of the first selected row.
    DevicePtr firstSelectedDevice() const;
    Devices selectedDevices() const;

  signals:
    void arrowKeyReleased();
    void mouseEntered();
    /// The selected rows changed, by the user or because rows left the list.
    void selectedRowsChanged();

  protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

  private:
    void setColumns(std::vector<std::string> captions, const std::function<int(const std::string&)>& widthOf);
    void sortByHeader(int column);
    int sourceRow(int row) const;
    void keepSelectionOverReset();

    SearchManager& manager_;
    DeviceTableModel* devices_;
    DeviceFilterProxy* shown_ = nullptr;
    std::vector<std::string> selectedBeforeReset_;
    std::string topBeforeReset_;
};

}  // namespace nimbrel::gui

#pragma once
// The device list of the main window: one row per device of the broadcast registry, a running
// number first, then one column per chosen caption of the device's information.

#include <QTableWidget>
#include <optional>
#include <string>
#include <functional>
#include <vector>

#include "engine/list/CommandEnabling.h"
#include "engine/list/ListExport.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel::gui {

class DeviceListView : public QTableWidget {
    Q_OBJECT
  public:
    DeviceListView(SearchManager& manager, QWidget* parent = nullptr);

    /// The captions after the number column.
    std::vector<std::string> captions() const;
    /// Every column caption, the number column first.
    std::vector<std::string> columnCaptions() const;

    /// Columns from the chosen captions, sized by the widest values seen; rows cleared.
    void buildCustomColumns(const std::vector<std::string>& captions);
    /// Columns from the chosen captions when the window first shows; nothing when none is chosen.
    void buildColumnsAtShow(const std::vector<std::string>& captions);
    /// The fixed columns, and one row per device.
    void buildFixedRows();
    /// One row per device of the broadcast registry, numbered from 1 in registry order.
    void fillRows();
    /// Appends the row of a device, numbered by its position.
    void appendRow(ZrnDevice& device);

    void clearRows();
    int findRowByMac(const std::string& macText) const;
    void selectRowsByMac(const std::string& macText);
    void refreshRow(ZrnDevice& device);
    /// Refreshes the rows of the listed records (sorted addresses), in one pass over the rows.
    void refreshRows(const std::vector<const void*>& changed);

    /// Shows only the rows with `text` in any shown column, without regard to case; an empty text
    /// shows every row. Hidden rows leave the selection.
    void setFilter(const QString& text);
    const QString& filter() const { return filter_; }
    /// Rows the filter lets through.
    int shownRowCount() const;

    /// The rows as they are shown: the visible columns in their order, the rows in their order.
    ShownTable shownTable() const;

    /// The device of a row, looked up by the row's MAC text; none when its record is gone.
    DevicePtr deviceAt(int row) const;
    std::string macAt(int row) const;
    /// Selected rows in list order.
    std::vector<int> selectedRowsInOrder() const;
    std::vector<SelectedRow> selection() const;
    /// The device of the first selected row.
    DevicePtr firstSelectedDevice() const;
    Devices selectedDevices() const;

  signals:
    void arrowKeyReleased();
    void mouseEntered();

  protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

  private:
    /// The fixed fields' columns.
    void setFixedColumns();
    /// "No", then one column per caption with the width `widthOf` gives it.
    void setColumns(const std::vector<std::string>& chosen, const std::function<int(const std::string&)>& widthOf);
    void fillRow(int row, ZrnDevice& device, int number);
    void setRowText(int row, int column, const QString& text);
    void refreshRowAt(int row, ZrnDevice& device);
    void sortByHeader(int column);
    void applyFilter(int row);
    void applyFilter();

    SearchManager& manager_;
    QString filter_;
};

}  // namespace nimbrel::gui

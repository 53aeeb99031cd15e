#include "gui/DeviceListView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <functional>
#include <mutex>

#include "engine/list/CellOrder.h"
#include "engine/list/DeviceFields.h"
#include "engine/list/DeviceList.h"
#include "engine/list/ListColumns.h"
#include "gui/Icons.h"

namespace nimbrel::gui {

namespace {

constexpr int kMacRole = Qt::UserRole + 1;
constexpr int kSortKindRole = Qt::UserRole + 2;  // on the header item of the column being sorted

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

/// A cell that sorts the way its column's values read, not as plain text.
class ListItem : public QTableWidgetItem {
  public:
    bool operator<(const QTableWidgetItem& other) const override {
        const QTableWidget* table = tableWidget();
        const QTableWidgetItem* heading = table ? table->horizontalHeaderItem(column()) : nullptr;
        const auto kind =
            heading ? static_cast<SortKind>(heading->data(kSortKindRole).toInt()) : SortKind::Natural;
        return cellLess(kind, text().toStdString(), other.text().toStdString());
    }
};

}  // namespace

DeviceListView::DeviceListView(SearchManager& manager, QWidget* parent)
    : QTableWidget(parent), manager_(manager) {
    setObjectName("DeviceListView");
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Sorting happens only on a header click, so filling the rows never reorders them.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DeviceListView::sortByHeader);
    setFixedColumns();
}

void DeviceListView::setFixedColumns() {
    const auto fields = fixedListFields();
    setColumnCount(static_cast<int>(fields.size()));
    for (int c = 0; c < columnCount(); ++c) {
        setHorizontalHeaderItem(c, new QTableWidgetItem(qs(std::string(fields[c].caption))));
        setColumnWidth(c, fields[c].defaultWidth);
    }
}

void DeviceListView::sortByHeader(int column) {
    QHeaderView* header = horizontalHeader();
    const Qt::SortOrder order =
        header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder
            ? Qt::DescendingOrder
            : Qt::AscendingOrder;
    header->setSortIndicator(column, order);
    if (QTableWidgetItem* heading = horizontalHeaderItem(column))
        heading->setData(kSortKindRole, static_cast<int>(sortKindFor(heading->text().toStdString())));
    sortItems(column, order);
}

std::vector<std::string> DeviceListView::columnCaptions() const {
    std::vector<std::string> out;
    for (int c = 0; c < columnCount(); ++c) {
        const QTableWidgetItem* item = horizontalHeaderItem(c);
        out.push_back(item ? item->text().toStdString() : std::string());
    }
    return out;
}

ShownTable DeviceListView::shownTable() const {
    ShownTable table;
    const QHeaderView* columns = horizontalHeader();
    std::vector<int> shown;
    for (int visual = 0; visual < columns->count(); ++visual) {
        const int column = columns->logicalIndex(visual);
        if (columns->isSectionHidden(column)) continue;
        shown.push_back(column);
        const QTableWidgetItem* heading = horizontalHeaderItem(column);
        table.headers.push_back(heading ? heading->text().toStdString() : std::string());
    }
    const QHeaderView* rows = verticalHeader();
    for (int visual = 0; visual < rowCount(); ++visual) {
        const int row = rows->logicalIndex(visual);
        if (isRowHidden(row)) continue;
        std::vector<std::string> cells;
        for (const int column : shown) {
            const QTableWidgetItem* cell = item(row, column);
            cells.push_back(cell ? cell->text().toStdString() : std::string());
        }
        table.rows.push_back(std::move(cells));
    }
    return table;
}

void DeviceListView::setFilter(const QString& text) {
    filter_ = text;
    applyFilter();
}

void DeviceListView::applyFilter(int row) {
    bool match = filter_.isEmpty();
    for (int c = 0; c < columnCount() && !match; ++c) {
        if (horizontalHeader()->isSectionHidden(c)) continue;
        const QTableWidgetItem* cell = item(row, c);
        match = cell && cell->text().contains(filter_, Qt::CaseInsensitive);
    }
    if (!match && selectionModel()->isRowSelected(row, QModelIndex()))
        selectionModel()->select(model()->index(row, 0),
                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    setRowHidden(row, !match);
}

void DeviceListView::applyFilter() {
    for (int row = 0; row < rowCount(); ++row) applyFilter(row);
}

int DeviceListView::shownRowCount() const {
    int shown = 0;
    for (int row = 0; row < rowCount(); ++row) shown += isRowHidden(row) ? 0 : 1;
    return shown;
}

std::vector<std::string> DeviceListView::captions() const {
    auto all = columnCaptions();
    if (!all.empty()) all.erase(all.begin());
    return all;
}

void DeviceListView::setColumns(const std::vector<std::string>& chosen,
                                const std::function<int(const std::string&)>& widthOf) {
    setColumnCount(static_cast<int>(chosen.size()) + 1);
    setHorizontalHeaderItem(0, new QTableWidgetItem("No"));
    setColumnWidth(0, initialColumnWidth("No"));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const int c = static_cast<int>(i) + 1;
        setHorizontalHeaderItem(c, new QTableWidgetItem(qs(chosen[i])));
        setColumnWidth(c, widthOf(chosen[i]));
    }
}

void DeviceListView::buildCustomColumns(const std::vector<std::string>& chosen) {
    clearRows();
    const auto widths = manager_.columnWidths();
    setColumns(chosen, [&](const std::string& caption) { return customColumnWidth(caption, widths); });
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void DeviceListView::buildColumnsAtShow(const std::vector<std::string>& chosen) {
    if (chosen.empty()) return;
    setColumns(chosen, [](const std::string& caption) { return initialColumnWidth(caption); });
}

void DeviceListView::clearRows() {
    clearSelection();
    setRowCount(0);
}

void DeviceListView::setRowText(int row, int column, const QString& text) {
    QTableWidgetItem* item = this->item(row, column);
    if (!item) {
        item = new ListItem;
        setItem(row, column, item);
    }
    item->setText(text);
}

void DeviceListView::fillRow(int row, ZrnDevice& device, int number) {
    setRowText(row, 0, QString::number(number));
    QTableWidgetItem* first = item(row, 0);
    first->setData(kMacRole, qs(device.macText()));
    first->setIcon(deviceStatusIcon(device.locked));
    const auto all = columnCaptions();
    for (int c = 1; c < columnCount(); ++c) {
        const std::string text = cellText(device, all[c]);
        setRowText(row, c, qs(text));
        if (all[c] == column::kProtocolVersion) item(row, c)->setToolTip(qs(capabilityNames(text)));
    }
}

void DeviceListView::fillRows() {
    clearRows();
    int number = 0;
    for (const DevicePtr& device : manager_.devices(SearchMode::Broadcast)) {
        const int row = rowCount();
        insertRow(row);
        fillRow(row, *device, ++number);
    }
    applyFilter();
}

void DeviceListView::buildFixedRows() {
    clearRows();
    setFixedColumns();
    const std::vector<DeviceRow> devices = listRows(manager_);
    const ShownTable table = fixedFieldTable(devices);
    setRowCount(static_cast<int>(devices.size()));
    for (int row = 0; row < rowCount(); ++row) {
        const auto& cells = table.rows[static_cast<std::size_t>(row)];
        for (int c = 0; c < columnCount(); ++c) setRowText(row, c, qs(cells[static_cast<std::size_t>(c)]));
        const DeviceRow& device = devices[static_cast<std::size_t>(row)];
        item(row, 0)->setData(kMacRole, qs(device.macText));
        item(row, 0)->setIcon(deviceStatusIcon(device.locked));
    }
    applyFilter();
}

void DeviceListView::appendRow(ZrnDevice& device) {
    const int row = rowCount();
    insertRow(row);
    fillRow(row, device, row + 1);
    applyFilter(row);
}

std::string DeviceListView::macAt(int row) const {
    const QTableWidgetItem* first = item(row, 0);
    return first ? first->data(kMacRole).toString().toStdString() : std::string();
}

DevicePtr DeviceListView::deviceAt(int row) const {
    const std::string mac = macAt(row);
    return mac.empty() ? nullptr : manager_.findDevice(mac);
}

int DeviceListView::findRowByMac(const std::string& macText) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (macAt(row) == macText) return row;
    }
    return -1;
}

void DeviceListView::selectRowsByMac(const std::string& macText) {
    QItemSelection selection;
    for (int row = 0; row < rowCount(); ++row) {
        if (macAt(row) == macText) {
            selection.select(model()->index(row, 0), model()->index(row, columnCount() - 1));
        }
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void DeviceListView::refreshRow(ZrnDevice& device) {
    const int row = findRowByMac(device.macText());
    if (row >= 0) refreshRowAt(row, device);
}

void DeviceListView::refreshRows(const std::vector<const void*>& changed) {
    for (int row = 0; row < rowCount(); ++row) {
        const DevicePtr device = deviceAt(row);
        if (device &&
            std::binary_search(changed.begin(), changed.end(), static_cast<const void*>(device.get())))
            refreshRowAt(row, *device);
    }
}

void DeviceListView::refreshRowAt(int row, ZrnDevice& device) {
    const auto all = columnCaptions();
    for (int c = 1; c < columnCount(); ++c) setRowText(row, c, qs(cellText(device, all[c])));
    item(row, 0)->setIcon(deviceStatusIcon(device.locked));
    applyFilter(row);
}

std::vector<int> DeviceListView::selectedRowsInOrder() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<SelectedRow> DeviceListView::selection() const {
    std::vector<SelectedRow> out;
    for (const int row : selectedRowsInOrder()) {
        SelectedRow selected;
        if (const DevicePtr device = deviceAt(row)) {
            selected.device = SelectedRow::Device{device->locked.load(), device->identity().capabilityFlags};
        }
        out.push_back(selected);
    }
    return out;
}

DevicePtr DeviceListView::firstSelectedDevice() const {
    const auto rows = selectedRowsInOrder();
    return rows.empty() ? nullptr : deviceAt(rows.front());
}

Devices DeviceListView::selectedDevices() const {
    Devices out;
    for (const int row : selectedRowsInOrder()) {
        if (DevicePtr device = deviceAt(row)) out.push_back(std::move(device));
    }
    return out;
}

void DeviceListView::keyReleaseEvent(QKeyEvent* event) {
    QTableWidget::keyReleaseEvent(event);
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && !event->isAutoRepeat())
        emit arrowKeyReleased();
}

void DeviceListView::enterEvent(QEnterEvent* event) {
    QTableWidget::enterEvent(event);
    emit mouseEntered();
}

}  // namespace nimbrel::gui

#include "gui/DeviceListView.h"

#include <functional>

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <mutex>

#include "engine/list/ListColumns.h"
#include "gui/Icons.h"

namespace nimbrel::gui {

namespace {

constexpr int kMacRole = Qt::UserRole + 1;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

struct FixedColumn {
    const char* caption;
    int width;
};
constexpr FixedColumn kFixedColumns[] = {
    {"No.", 50},          {"Model name", 100},       {"IP address", 100},      {"Device MAC address", 120},
    {"Subnet mask", 100}, {"Firmware version", 120}, {"Protocol version", 120}};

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
    setColumnCount(static_cast<int>(std::size(kFixedColumns)));
    for (int c = 0; c < columnCount(); ++c) {
        setHorizontalHeaderItem(c, new QTableWidgetItem(kFixedColumns[c].caption));
        setColumnWidth(c, kFixedColumns[c].width);
    }
}

void DeviceListView::sortByHeader(int column) {
    QHeaderView* header = horizontalHeader();
    const Qt::SortOrder order =
        header->sortIndicatorSection() == column && header->sortIndicatorOrder() == Qt::AscendingOrder
            ? Qt::DescendingOrder
            : Qt::AscendingOrder;
    header->setSortIndicator(column, order);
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
        item = new QTableWidgetItem;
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
}

void DeviceListView::buildFixedRows() {
    clearRows();
    setColumnCount(static_cast<int>(std::size(kFixedColumns)));
    for (int c = 0; c < columnCount(); ++c) {
        setHorizontalHeaderItem(c, new QTableWidgetItem(kFixedColumns[c].caption));
        setColumnWidth(c, kFixedColumns[c].width);
    }
    int number = 0;
    for (const DevicePtr& device : manager_.devices(SearchMode::Broadcast)) {
        const int row = rowCount();
        insertRow(row);
        const DeviceIdentity id = device->identity();
        const std::string texts[] = {std::to_string(++number),
                                     id.modelName,
                                     id.ipAddress,
                                     id.macText,
                                     id.subnetMask,
                                     id.firmwareVersion,
                                     std::to_string(id.capabilityFlags)};
        for (int c = 0; c < columnCount(); ++c) setRowText(row, c, qs(texts[c]));
        item(row, 0)->setData(kMacRole, qs(id.macText));
        item(row, 0)->setIcon(deviceStatusIcon(device->locked));
    }
}

void DeviceListView::appendRow(ZrnDevice& device) {
    const int row = rowCount();
    insertRow(row);
    fillRow(row, device, row + 1);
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
    if (row < 0) return;
    const auto all = columnCaptions();
    for (int c = 1; c < columnCount(); ++c) setRowText(row, c, qs(cellText(device, all[c])));
    item(row, 0)->setIcon(deviceStatusIcon(device.locked));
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

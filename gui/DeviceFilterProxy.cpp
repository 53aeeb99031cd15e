/*
 * Sits between the device model and the view: filterAcceptsRow() picks the rows by cell text, and
 * sort() fixes how lessThan() will compare them.
 */
#include "gui/DeviceFilterProxy.h"

#include "engine/list/DeviceFields.h"
#include "gui/DeviceTableModel.h"

namespace nimbrel::gui {

DeviceFilterProxy::DeviceFilterProxy(DeviceTableModel& devices, QObject* parent)
    : QSortFilterProxyModel(parent), devices_(devices) {
    setSourceModel(&devices);
    // Rows a record change moves are put where the sort order wants them.
    setDynamicSortFilter(true);
}

void DeviceFilterProxy::setFilterText(const QString& text) {
    if (text == filter_) return;
    filter_ = text;
    invalidateRowsFilter();
}

bool DeviceFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    if (filter_.isEmpty()) return true;
    const int columns = devices_.columnCount();
    for (int c = 0; c < columns; ++c) {
        // Text in a hidden column must not keep a row whose match the user could not see.
        if (columnShown_ && !columnShown_(c)) continue;
        const QModelIndex cell = devices_.index(sourceRow, c);
        if (devices_.data(cell).toString().contains(filter_, Qt::CaseInsensitive)) return true;
    }
    return false;
}

void DeviceFilterProxy::sort(int column, Qt::SortOrder order) {
    const auto& captions = devices_.captions();
    // kind_ is set before the base class sorts because lessThan() reads it in each comparison.
    // Column -1 leaves kind_ alone, and the base class returns to the source model's order.
    if (column >= 0 && column < static_cast<int>(captions.size()))
        kind_ = column == 0 ? SortKind::Number : sortKindFor(captions[static_cast<std::size_t>(column)]);
    QSortFilterProxyModel::sort(column, order);
}

bool DeviceFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    return cellLess(kind_, devices_.text(left.row(), left.column()),
                    devices_.text(right.row(), right.column()));
}

}  // namespace nimbrel::gui

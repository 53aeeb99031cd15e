#include "gui/DeviceListView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <algorithm>

#include "engine/device/ZrnDevice.h"
#include "engine/list/DeviceFields.h"
#include "engine/list/ListColumns.h"
#include "gui/DeviceFilterProxy.h"
#include "gui/DeviceTableModel.h"
#include "gui/SortHeader.h"

namespace nimbrel::gui {

DeviceListView::DeviceListView(SearchManager& manager, QWidget* parent)
    : QTableView(parent),
      manager_(manager),
      devices_(new DeviceTableModel(manager, SearchMode::Broadcast, this)) {
    setObjectName("DeviceListView");
    // Before the proxy and the selection see a reset, what was selected is noted.
    connect(devices_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        selectedBeforeReset_.clear();
        for (const int row : selectedRowsInOrder()) selectedBeforeReset_.push_back(macAt(row));
        topBeforeReset_ = macAt(rowAt(0));
    });
    setHorizontalHeader(new SortHeader(this));
    shown_ = new DeviceFilterProxy(*devices_, this);
    shown_->setColumnShown([this](int column) { return !horizontalHeader()->isSectionHidden(column); });
    setModel(shown_);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Every row as high as the next: the view never measures rows it does not paint.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Sorting follows a header click only; until then the rows keep registry order.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &DeviceListView::sortByHeader);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DeviceListView::selectedRowsChanged);
    keepSelectionOverReset();

    std::vector<std::string> fixed;
    for (const DeviceField& field : fixedListFields()) fixed.emplace_back(field.caption);
    setColumns(std::move(fixed), [](const std::string& caption) {
        const DeviceField* field = findDeviceField(caption);
        return field ? field->defaultWidth : initialColumnWidth(caption);
    });
}

void DeviceListView::keepSelectionOverReset() {
    // A reset (new columns, or a registry that changed everywhere) keeps the selected devices and
    // the device at the top of the view, once the proxy and the selection have taken it.
    connect(shown_, &QAbstractItemModel::modelReset, this, [this] {
        QItemSelection selection;
        const int last = shown_->columnCount() - 1;
        for (const std::string& mac : selectedBeforeReset_) {
            // A MAC that is no longer listed gives a negative row and so an invalid index; a
            // device the filter hides maps to an invalid index too. Both are left out of the
            // restored selection.
            const QModelIndex at = shown_->mapFromSource(devices_->index(devices_->rowOf(mac), 0));
            if (at.isValid()) selection.select(at, shown_->index(at.row(), last));
        }
        // One call with the whole selection replaces the old one in a single step instead of row
        // by row.
        if (!selection.isEmpty()) selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        if (!topBeforeReset_.empty()) {
            const QModelIndex top =
                shown_->mapFromSource(devices_->index(devices_->rowOf(topBeforeReset_), 0));
            if (top.isValid()) scrollTo(top, QAbstractItemView::PositionAtTop);
        }
        selectedBeforeReset_.clear();
        topBeforeReset_.clear();
    });
}

void DeviceListView::sortByHeader(int column) {
    // The header has turned its indicator before it reports the click: ascending for a column
    // sorted by another, the other way for the same one. The rows follow the indicator.
    QHeaderView* header = horizontalHeader();
    if (header->sortIndicatorSection() != column) header->setSortIndicator(column, Qt::AscendingOrder);
    shown_->sort(column, header->sortIndicatorOrder());
}

std::vector<std::string> DeviceListView::columnCaptions() const {
    return devices_->captions();
}

std::vector<std::string> DeviceListView::captions() const {
    auto all = columnCaptions();
    // Drops the leading column, which buildCustomColumns() adds as "No", so the result has the
    // same form as the list of chosen captions passed there.
    if (!all.empty()) all.erase(all.begin());
    return all;
}

void DeviceListView::setColumns(std::vector<std::string> captions,
                                const std::function<int(const std::string&)>& widthOf) {
    // Unchanged captions skip the model update, but the widths below are applied either way. The
    // captions are not moved into the model because the loop still reads them.
    if (captions != devices_->captions()) devices_->setCaptions(captions);
    for (std::size_t c = 0; c < captions.size(); ++c)
        setColumnWidth(static_cast<int>(c), widthOf(captions[c]));
}

void DeviceListView::buildCustomColumns(const std::vector<std::string>& chosen) {
    std::vector<std::string> captions{"No"};
    captions.insert(captions.end(), chosen.begin(), chosen.end());
    const auto widths = manager_.columnWidths();
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // A sort is remembered by column number, which may stand for another caption once the columns
    // change, so sorting is dropped before the new set goes in.
    shown_->sort(-1);
    setColumns(std::move(captions), [&](const std::string& caption) {
        return caption == "No" ? initialColumnWidth(caption) : customColumnWidth(caption, widths);
    });
}

void DeviceListView::buildColumnsAtShow(const std::vector<std::string>& chosen) {
    // An empty choice keeps the present columns, whereas buildCustomColumns() would then leave
    // "No" alone.
    if (chosen.empty()) return;
    std::vector<std::string> captions{"No"};
    captions.insert(captions.end(), chosen.begin(), chosen.end());
    setColumns(std::move(captions), [](const std::string& caption) { return initialColumnWidth(caption); });
}

void DeviceListView::syncRows() {
    devices_->sync();
}

void DeviceListView::clearRows() {
    // Deselecting first means that a reset during the clearing finds no selected devices to note
    // and bring back.
    clearSelection();
    devices_->clear();
}

void DeviceListView::refreshRow(const event::DeviceChanged& changed) {
    devices_->refresh(changed.registry, changed.mac, changed.snapshot);
}

void DeviceListView::refreshRow(const ZrnDevice& device) {
    devices_->refresh(device);
}

bool DeviceListView::listsDevice(const std::string& macText) const {
    return devices_->rowOf(macText) >= 0;
}

void DeviceListView::selectRowsByMac(const std::string& macText) {
    QItemSelection selection;
    const QModelIndex at = shown_->mapFromSource(devices_->index(devices_->rowOf(macText), 0));
    if (at.isValid()) selection.select(at, shown_->index(at.row(), shown_->columnCount() - 1));
    // Runs for an empty selection as well: a MAC that is not listed, or is filtered out, clears
    // whatever was selected.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void DeviceListView::setFilter(const QString& text) {
    shown_->setFilterText(text);
}

const QString& DeviceListView::filter() const {
    return shown_->filterText();
}

int DeviceListView::rowCount() const {
    // Counts the rows that pass the filter; totalRowCount() counts those of the model behind it.
    return shown_->rowCount();
}

int DeviceListView::totalRowCount() const {
    return devices_->rowCount();
}

int DeviceListView::columnCount() const {
    return shown_->columnCount();
}

int DeviceListView::sourceRow(int row) const {
    // Anything asked of devices_ by a view row has to be translated here first, since the two
    // numberings differ once a sort or filter applies. A row outside the proxy gives -1.
    return shown_->mapToSource(shown_->index(row, 0)).row();
}

QString DeviceListView::cellText(int row, int column) const {
    return shown_->index(row, column).data().toString();
}

ShownTable DeviceListView::shownTable() const {
    ShownTable table;
    const QHeaderView* columns = horizontalHeader();
    const auto& captions = devices_->captions();
    std::vector<int> shown;
    for (int visual = 0; visual < columns->count(); ++visual) {
        // Walks the header from left to right and keeps the logical numbers. With columns 0, 1 and
        // 2 and column 1 hidden, shown becomes 0, 2, and the cells below follow that same order.
        const int column = columns->logicalIndex(visual);
        if (columns->isSectionHidden(column) || column >= static_cast<int>(captions.size())) continue;
        shown.push_back(column);
        table.headers.push_back(captions[static_cast<std::size_t>(column)]);
    }
    const int rows = shown_->rowCount();
    table.rows.reserve(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        const int source = sourceRow(row);
        std::vector<std::string> cells;
        cells.reserve(shown.size());
        for (const int column : shown) cells.push_back(devices_->text(source, column));
        table.rows.push_back(std::move(cells));
    }
    return table;
}

std::string DeviceListView::macAt(int row) const {
    // rowAt() returns -1 where there is no row, as in an empty view; the empty text then tells the
    // reset handler that there is no top row to restore.
    return row < 0 ? std::string() : devices_->mac(sourceRow(row));
}

DevicePtr DeviceListView::deviceAt(int row) const {
    // A row can outlive its record until the next sync: the command then gets nothing.
    const std::string mac = macAt(row);
    return mac.empty() ? nullptr : manager_.findDevice(mac);
}

std::vector<int> DeviceListView::selectedRowsInOrder() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection model lists rows by how they were selected, not by position. Sorting makes
    // "first selected" mean the topmost: rows picked as 7, 2, 5 come out as 2, 5, 7.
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
        // Added even without a record, so the size equals the number of selected rows. With three
        // rows selected and one record gone, this gives three entries and selectedDevices() gives
        // two.
        out.push_back(selected);
    }
    return out;
}

DevicePtr DeviceListView::firstSelectedDevice() const {
    const auto rows = selectedRowsInOrder();
    // Looks at the topmost selected row alone: if its record is gone the result is null, even when
    // later rows still have theirs.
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
    QTableView::keyReleaseEvent(event);
    // The base class has already handled the event. A held key sends auto-repeat releases, which
    // are passed over, so the signal comes once, when the key is really let go.
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && !event->isAutoRepeat())
        emit arrowKeyReleased();
}

void DeviceListView::enterEvent(QEnterEvent* event) {
    QTableView::enterEvent(event);
    emit mouseEntered();
}

}  // namespace nimbrel::gui

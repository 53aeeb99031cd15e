#include "gui/DeviceTableModel.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "engine/device/ZrnDevice.h"
#include "engine/list/ListColumns.h"
#include "gui/Icons.h"

namespace nimbrel::gui {

namespace {

// Beyond this many separate places to insert at, one reset costs less than the insertions.
constexpr std::size_t kMostInsertRuns = 32;

// mac() returns a reference, so its answer for a row out of range must outlive the call.
const std::string kNone;

}  // namespace

DeviceTableModel::DeviceTableModel(SearchManager& manager, SearchMode registry, QObject* parent)
    : QAbstractTableModel(parent), manager_(manager), registry_(registry) {}

DeviceTableModel::Row DeviceTableModel::take(bool locked,
                                             const std::function<std::string(const std::string&)>& infoText,
                                             bool painted) const {
    Row row;
    row.locked = locked;
    row.cells.reserve(captions_.empty() ? 0 : captions_.size() - 1);
    if (painted) row.shown.reserve(row.cells.capacity());
    for (std::size_t c = 1; c < captions_.size(); ++c) {
        row.cells.push_back(cellText(captions_[c], infoText(captions_[c])));
        if (painted) row.shown.push_back(QString::fromStdString(row.cells.back()));
    }
    return row;
}

DeviceTableModel::Row DeviceTableModel::take(const DevicePtr& device) const {
    const auto infoText = [&device](const std::string& caption) { return device->infoText(caption); };
    Row row = take(device->locked.load(), infoText, true);
    row.device = device;
    row.mac = device->macText();
    return row;
}

void DeviceTableModel::setCaptions(std::vector<std::string> captions) {
    beginResetModel();
    captions_ = std::move(captions);
    // Rows keep their positions and records, so rowByRecord_ stays valid without a reindex().
    for (Row& row : rows_) row = take(row.device);
    endResetModel();
}

void DeviceTableModel::setRegistry(SearchMode registry) {
    clear();
    registry_ = registry;
}

// Rebuilds both lookups from the positions in rows_. If two rows have the same MAC text, the later
// one overwrites the earlier, and rowOf() then finds the last of them.
void DeviceTableModel::reindex() {
    rowByRecord_.clear();
    rowByMac_.clear();
    rowByRecord_.reserve(rows_.size());
    rowByMac_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rowByRecord_[rows_[i].device.get()] = static_cast<int>(i);
        rowByMac_[rows_[i].mac] = static_cast<int>(i);
    }
}

void DeviceTableModel::sync() {
    const Devices now = manager_.devices(registry_);
    const std::unordered_set<const void*> present = [&] {
        std::unordered_set<const void*> out;
        out.reserve(now.size());
        for (const DevicePtr& device : now) out.insert(device.get());
        return out;
    }();

    // Removals, last run first so the rows before keep their numbers meanwhile.
    bool removed = false;
    // With rows A B C D E and B, C and E gone, this removes row 4 first and then rows 1 to 2 in
    // one step; `end` is one past the last row still to be looked at.
    for (int end = static_cast<int>(rows_.size()); end > 0;) {
        if (present.count(rows_[static_cast<std::size_t>(end - 1)].device.get())) {
            --end;
            continue;
        }
        int first = end - 1;
        while (first > 0 && !present.count(rows_[static_cast<std::size_t>(first - 1)].device.get())) --first;
        // Qt takes the last row inclusively, while erase() below takes an end one past it.
        beginRemoveRows({}, first, end - 1);
        rows_.erase(rows_.begin() + first, rows_.begin() + end);
        endRemoveRows();
        removed = true;
        end = first;
    }
    // Done here because the path with removals only returns before the later reindex() calls.
    if (removed) reindex();

    // The rows left are in registry order; what the registry gained goes in between, in runs.
    struct Run {
        std::size_t at;  // row before which it goes
        std::vector<DevicePtr> devices;
    };
    std::vector<Run> runs;
    std::size_t kept = 0;
    bool ordered = true;
    // Walks the registry and the remaining rows side by side; `kept` is the next row expected.
    // With rows A C and a registry of A B C D, the runs become B before row 1 and D before row 2,
    // the latter meaning the end.
    for (const DevicePtr& device : now) {
        if (kept < rows_.size() && rows_[kept].device == device) {
            ++kept;
            continue;
        }
        if (rowByRecord_.count(device.get())) {
            ordered = false;  // a record that moved: the registry is not what the rows were taken from
            break;
        }
        if (runs.empty() || runs.back().at != kept) runs.push_back({kept, {}});
        runs.back().devices.push_back(device);
    }
    if (runs.empty() && ordered) {
        // The numbers in column 0 follow from the row position, so the views must be told to read
        // them again after a removal.
        if (removed && !rows_.empty())
            emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 0));
        return;
    }
    // 32 runs are still inserted one by one; 33 lead to the reset, as does a record found out of
    // its place.
    if (!ordered || runs.size() > kMostInsertRuns) {
        // Rows of records kept are moved over, not taken again.
        beginResetModel();
        std::unordered_map<const void*, Row> kept;
        kept.reserve(rows_.size());
        // This empties the rows in rows_, so nothing may read them until `fresh` has taken their
        // place.
        for (Row& row : rows_) kept.emplace(row.device.get(), std::move(row));
        std::vector<Row> fresh;
        fresh.reserve(now.size());
        for (const DevicePtr& device : now) {
            const auto it = kept.find(device.get());
            fresh.push_back(it != kept.end() ? std::move(it->second) : take(device));
        }
        rows_ = std::move(fresh);
        reindex();
        endResetModel();
        return;
    }
    // Each `at` counts rows as they were before any insertion, so the rows already added are put
    // on top. In the example above, B goes in at 1, and D at 2 + 1 = 3.
    std::size_t shift = 0;
    for (Run& run : runs) {
        const int first = static_cast<int>(run.at + shift);
        const int count = static_cast<int>(run.devices.size());
        std::vector<Row> added;
        added.reserve(run.devices.size());
        // The cells are read before the insertion is announced, which leaves only the move into
        // rows_ between the begin and end calls.
        for (const DevicePtr& device : run.devices) added.push_back(take(device));
        beginInsertRows({}, first, first + count - 1);
        rows_.insert(rows_.begin() + first, std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        endInsertRows();
        shift += run.devices.size();
    }
    reindex();
    // The running number of every row after the first change moved.
    const int firstMoved = removed ? 0 : static_cast<int>(runs.front().at + runs.front().devices.size());
    // Inserted rows need no signal of their own. With B put between A and C, firstMoved is 1 + 1 =
    // 2, the row of C. After a single run added at the end it equals the row count, and nothing is
    // sent.
    if (firstMoved < static_cast<int>(rows_.size()))
        emit dataChanged(index(firstMoved, 0), index(static_cast<int>(rows_.size()) - 1, 0));
}

void DeviceTableModel::refreshRow(int row, Row fresh) {
    Row& current = rows_[static_cast<std::size_t>(row)];
    if (fresh.locked != current.locked) {
        current.locked = fresh.locked;
        emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
    }
    // One signal per run of changed cells.
    const int columns = static_cast<int>(current.cells.size());
    for (int c = 0; c < columns;) {
        if (fresh.cells[static_cast<std::size_t>(c)] == current.cells[static_cast<std::size_t>(c)]) {
            ++c;
            continue;
        }
        const int first = c;
        while (c < columns &&
               fresh.cells[static_cast<std::size_t>(c)] != current.cells[static_cast<std::size_t>(c)]) {
            current.cells[static_cast<std::size_t>(c)] = std::move(fresh.cells[static_cast<std::size_t>(c)]);
            current.shown[static_cast<std::size_t>(c)] =
                QString::fromStdString(current.cells[static_cast<std::size_t>(c)]);
            ++c;
        }
        emit dataChanged(index(row, first + 1), index(row, c), {Qt::DisplayRole, Qt::ToolTipRole});
    }
}

void DeviceTableModel::refresh(const ZrnDevice& device) {
    const auto it = rowByRecord_.find(&device);
    if (it == rowByRecord_.end()) return;
    const auto infoText = [&device](const std::string& caption) { return device.infoText(caption); };
    refreshRow(it->second, take(device.locked.load(), infoText, false));
}

void DeviceTableModel::refresh(SearchMode registry, const std::string& mac, const DeviceSnapshot& snapshot) {
    // The targeted searches share one registry.
    if ((registry == SearchMode::Broadcast) != (registry_ == SearchMode::Broadcast)) return;
    const auto it = rowByMac_.find(mac);
    if (it == rowByMac_.end()) return;
    const auto infoText = [&snapshot](const std::string& caption) {
        const auto cell = snapshot.info.find(caption);
        return cell == snapshot.info.end() ? std::string() : cell->second;
    };
    refreshRow(it->second, take(snapshot.locked, infoText, false));
}

void DeviceTableModel::clear() {
    // Without rows there is no reset, which would make attached views drop their state for
    // nothing.
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    rowByRecord_.clear();
    rowByMac_.clear();
    endResetModel();
}

DevicePtr DeviceTableModel::device(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)].device
                                                            : nullptr;
}

const std::string& DeviceTableModel::mac(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)].mac
                                                            : kNone;
}

int DeviceTableModel::rowOf(const std::string& macText) const {
    const auto it = rowByMac_.find(macText);
    return it == rowByMac_.end() ? -1 : it->second;
}

std::string DeviceTableModel::text(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 ||
        column >= static_cast<int>(captions_.size()))
        return {};
    if (column == 0) return std::to_string(row + 1);
    return rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column - 1)];
}

int DeviceTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a flat table have no children; columnCount() follows
    // the same rule.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DeviceTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant DeviceTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            // Counted from the position in this model at each call, which is why sync() reports
            // column 0 whenever rows shift.
            if (column == 0) return QString::number(index.row() + 1);
            return row.shown[static_cast<std::size_t>(column - 1)];
        case Qt::DecorationRole:
            if (column == 0) return deviceStatusIcon(row.locked);
            return {};
        case Qt::ToolTipRole:
            if (column > 0 && captions_[static_cast<std::size_t>(column)] == column::kProtocolVersion)
                return QString::fromStdString(
                    capabilityNames(row.cells[static_cast<std::size_t>(column - 1)]));
            return {};
        case kMacRole:
            return QString::fromStdString(row.mac);
        default:
            return {};
    }
}

QVariant DeviceTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(captions_.size()))
        return {};
    return QString::fromStdString(captions_[static_cast<std::size_t>(section)]);
}

}  // namespace nimbrel::gui

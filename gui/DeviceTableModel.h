#pragma once
// The devices of one registry of the search manager as a table: one row per record in registry
// order, a running number first, then one column per chosen caption of the device's information.
// The cells are copies taken when a row is added or its record reports a change, so painting,
// sorting and filtering never lock a record.

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/discovery/SearchManager.h"
#include "engine/session/SessionEvent.h"

namespace nimbrel::gui {

class DeviceTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    /// The MAC text of a row, under any column.
    static constexpr int kMacRole = Qt::UserRole + 1;

    DeviceTableModel(SearchManager& manager, SearchMode registry, QObject* parent = nullptr);

    /// Lists the records of `registry` from now on; the rows go until the next sync.
    void setRegistry(SearchMode registry);
    /// Every column caption, the number column first; the rows keep their records.
    void setCaptions(std::vector<std::string> captions);
    const std::vector<std::string>& captions() const { return captions_; }

    /// Inserts the records the registry gained and removes those it lost, in registry order; rows
    /// that stay are left as they are.
    void sync();
    /// Takes the cells of a listed record again; only cells whose text changed are reported.
    void refresh(const ZrnDevice& device);
    /// The same from a snapshot the session sent of a device of `registry`.
    void refresh(SearchMode registry, const std::string& mac, const DeviceSnapshot& snapshot);
    void clear();

    /// The record of a row; none when out of range.
    DevicePtr device(int row) const;
    const std::string& mac(int row) const;
    /// The row of the record with `macText`; -1 when not listed.
    int rowOf(const std::string& macText) const;
    /// The text of a cell, as painted.
    std::string text(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  private:
    struct Row {
        DevicePtr device;
        std::string mac;
        bool locked = true;
        std::vector<std::string> cells;  // one per caption after the number
        std::vector<QString> shown;      // the same, as painted
    };

    Row take(const DevicePtr& device) const;
    /// The cells of `locked` and the information `infoText` gives by caption; as painted too when
    /// `painted`.
    Row take(bool locked, const std::function<std::string(const std::string&)>& infoText, bool painted) const;
    /// Takes the cells of `fresh` (not painted yet) that differ.
    void refreshRow(int row, Row fresh);
    void reindex();

    SearchManager& manager_;
    SearchMode registry_;
    std::vector<std::string> captions_;
    std::vector<Row> rows_;
    std::unordered_map<const void*, int> rowByRecord_;
    std::unordered_map<std::string, int> rowByMac_;
};

}  // namespace nimbrel::gui

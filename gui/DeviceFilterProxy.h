#pragma once
// The device list as shown: rows narrowed to those with the filter text in a shown column, and
// sorted by the way the sorted column's values read (numbers, addresses, MACs, natural text).

#include <QSortFilterProxyModel>
#include <functional>

#include "engine/list/CellOrder.h"

namespace nimbrel::gui {

class DeviceTableModel;

class DeviceFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    explicit DeviceFilterProxy(DeviceTableModel& devices, QObject* parent = nullptr);

    /// Which columns the filter looks at; every column when not set.
    void setColumnShown(std::function<bool(int column)> shown) { columnShown_ = std::move(shown); }
    /// Rows with `text` in a shown column, without regard to case; every row for an empty text.
    void setFilterText(const QString& text);
    const QString& filterText() const { return filter_; }

    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    DeviceTableModel& devices_;
    std::function<bool(int)> columnShown_;
    QString filter_;
    SortKind kind_ = SortKind::Natural;
};

}  // namespace nimbrel::gui

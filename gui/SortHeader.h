#pragma once
// The device list's column headings. The arrow of the sorted column points up while it sorts
// ascending, as the style option's own names say; Qt's header draws it the other way round.

#include <QHeaderView>
#include <QStyleOptionHeader>

namespace nimbrel::gui {

class SortHeader : public QHeaderView {
    Q_OBJECT
  public:
    explicit SortHeader(QWidget* parent = nullptr);

    /// The arrow drawn on `section`: none unless it is the sorted column.
    QStyleOptionHeader::SortIndicator arrowOn(int section) const;

  protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override;
};

}  // namespace nimbrel::gui

#pragma once
// The "Query" window shown while device information is fetched; "Stop" ends the wait.

#include <QDialog>

namespace nimbrel::gui {

class TQueryInfoFrom : public QDialog {
    Q_OBJECT
  public:
    explicit TQueryInfoFrom(QWidget* parent = nullptr);
};

}  // namespace nimbrel::gui

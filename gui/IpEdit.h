#pragma once
// An address editor that accepts dotted IPv4 text only.

#include <QLineEdit>

namespace nimbrel::gui {

class IpEdit : public QLineEdit {
    Q_OBJECT
  public:
    IpEdit(const QString& objectName, const QString& text, QWidget* parent = nullptr);
    std::string address() const { return text().trimmed().toStdString(); }
};

}  // namespace nimbrel::gui

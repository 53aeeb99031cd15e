/*
 * A line edit that limits typing to dotted numbers from 0 to 255 without leading zeros.
 */
#include "gui/IpEdit.h"

#include <QRegularExpressionValidator>

namespace nimbrel::gui {

IpEdit::IpEdit(const QString& objectName, const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setObjectName(objectName);
    // Room for the longest address, such as 255.255.255.255.
    setMaxLength(15);
    const QString part = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])";
    setValidator(new QRegularExpressionValidator(
        QRegularExpression("^" + part + "(\\." + part + "){0,3}\\.?$"), this));
}

}  // namespace nimbrel::gui

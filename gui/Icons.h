#pragma once
// Pictures drawn by the program: the device status images and the toolbar icons.

#include <QIcon>
#include <QString>

namespace nimbrel::gui {

/// The status image of a device row: a closed padlock for a locked device, an open one otherwise.
QIcon deviceStatusIcon(bool locked);
/// The toolbar icon of a command, by the command's action name.
QIcon commandIcon(const QString& actionName);

}  // namespace nimbrel::gui

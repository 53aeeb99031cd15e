#pragma once
// Text from a device is shown as it is: markup or an ampersand in a model name, an interface
// label or an error text never formats a window or makes a shortcut.

#include <QMessageBox>
#include <QString>

class QLabel;
class QWidget;

namespace nimbrel::gui {

/// Makes `label` show its text as written, never as markup; returns it.
QLabel* asPlainText(QLabel* label);
/// A new label showing `text` as written.
QLabel* plainLabel(const QString& text, QWidget* parent);
/// A tooltip showing `text` as written. Qt takes a tooltip that looks like markup for markup, so
/// such a text goes escaped inside markup of its own; any other text is left alone.
QString plainToolTip(const QString& text);
/// A tab or check box text that shows its ampersands instead of making them shortcuts.
QString withoutMnemonics(const QString& text);
/// A message box showing `text` as written; the button pressed.
QMessageBox::StandardButton plainMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                            const QString& text, QMessageBox::StandardButtons buttons);

}  // namespace nimbrel::gui

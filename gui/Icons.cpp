/*
 * Supplies the row status icons, painted here, and the toolbar icons, taken from the application's
 * style by action name.
 */
#include "gui/Icons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

namespace nimbrel::gui {

namespace {

// The shackle is painted first so that the body, which starts at y 7.5, covers the ends of the
// closed legs at y 8. When open, the shackle moves up by 1.5, so its legs end at 6.5 and 4, clear
// of the body.
QIcon padlock(bool closed) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body = closed ? QColor(192, 64, 48) : QColor(48, 150, 72);
    p.setPen(QPen(QColor(70, 70, 70), 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(4.5, 8);
    shackle.lineTo(4.5, 5);
    // Half a circle from the left leg at x 4.5 over the top to x 11.5; the negative sweep runs
    // clockwise.
    shackle.arcTo(4.5, 1.5, 7, 7, 180, -180);
    shackle.lineTo(11.5, closed ? 8 : 5.5);
    if (!closed) shackle.translate(0, -1.5);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 11), 1.3, 1.3);
    return QIcon(pixmap);
}

}  // namespace

QIcon deviceStatusIcon(bool locked) {
    // Painted at the first call and shared afterwards; pixmaps need the application object, so
    // that call must come after its creation.
    static const QIcon lockedIcon = padlock(true);
    static const QIcon unlockedIcon = padlock(false);
    return locked ? lockedIcon : unlockedIcon;
}

QIcon commandIcon(const QString& actionName) {
    struct Entry {
        const char* name;
        QStyle::StandardPixmap pixmap;
    };
    static const Entry entries[] = {
        {"SearchAction", QStyle::SP_FileDialogContentsView},
        {"SearchExAction", QStyle::SP_FileDialogDetailedView},
        {"tbWebAction", QStyle::SP_DriveNetIcon},
        {"TelnetAction", QStyle::SP_ComputerIcon},
        {"LocateAction", QStyle::SP_MessageBoxInformation},
        {"AssignIPAction", QStyle::SP_DirLinkIcon},
        {"UnLockAction", QStyle::SP_DialogApplyButton},
        {"UpgradeAction", QStyle::SP_ArrowUp},
        {"ConfigFileExportAction", QStyle::SP_DialogSaveButton},
        {"ConfigFileImportAction", QStyle::SP_DialogOpenButton},
        {"SyncTimeAction", QStyle::SP_BrowserReload},
        {"RefreshAction", QStyle::SP_BrowserReload},
        {"RefreshAllAction", QStyle::SP_DialogResetButton},
        {"ExitAction", QStyle::SP_DialogCloseButton},
    };
    for (const Entry& entry : entries) {
        // Asked of the style at each call, so the icon follows the style then in use; an unknown
        // name gives an empty icon.
        if (actionName == QLatin1String(entry.name)) return QApplication::style()->standardIcon(entry.pixmap);
    }
    return {};
}

}  // namespace nimbrel::gui

#include "gui/TDynaForm.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/PlainText.h"

namespace nimbrel::gui {

namespace {

constexpr int kNestedTabsGroup = 1;
// Smallest x position of a value; layoutGroup() moves the column right for longer labels.
constexpr int kValueColumn = 135;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

/// Keeps the drop-down lists of a group panel as wide as the panel.
class ComboWidthKeeper : public QObject {
  public:
    using QObject::QObject;
    // The lists are placed by hand, so no layout would widen them. They are found by the "cb_"
    // prefix that layoutGroup() gives them. A panel 320 wide makes a list 315 wide, which from x =
    // 5 reaches the right edge. Returning false lets the panel handle the resize too.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* panel = static_cast<QWidget*>(watched);
            for (QComboBox* combo : panel->findChildren<QComboBox*>()) {
                if (combo->objectName().startsWith("cb_")) combo->resize(panel->width() - 5, combo->height());
            }
        }
        return false;
    }
};

// Gives short rows a common height: 18 becomes 24, while 25 and above stay as they are.
int rowHeight(int height) {
    return height < 25 ? 24 : height;
}

}  // namespace

TDynaForm::TDynaForm(std::filesystem::path dataFolder, bool searchOnly, QWidget* parent)
    : QDockWidget("Overview", parent), dataFolder_(std::move(dataFolder)), searchOnly_(searchOnly) {
    setObjectName("TDynaForm");
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    pageControl_ = new QTabWidget(this);
    pageControl_->setObjectName("PageControl1");
    setWidget(pageControl_);
    // The index is -1 when no tab is left, and the last real one is then kept.
    connect(pageControl_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0) lastInfoTab_ = index;
    });
    setMinimumWidth(320);
}

// Without advance the current number is used again. A tab named TabSheet_1 whose first group opens
// nested tabs gets PageControl_1, then TabSheet_2 and panel_3.
QString TDynaForm::nextName(const char* prefix, bool advance) {
    static int counter = 0;  // program-wide, only grows
    if (advance) ++counter;
    return QString(prefix) + QString::number(counter);
}

// Empty lines in the middle are kept: "a\n\nb\n" gives "a", "" and "b", and an empty value gives
// no lines.
QStringList TDynaForm::listLines(const std::string& value) {
    QStringList lines;
    std::size_t start = 0;
    while (start < value.size()) {
        const std::size_t end = value.find('\n', start);
        if (end == std::string::npos) {
            lines << qs(value.substr(start));
            break;
        }
        lines << qs(value.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A level of "3" looks for Signal_3.bmp. When neither place has the file the pixmap is null, and
// layoutGroup() shows the level as text.
QPixmap TDynaForm::signalPicture(const std::string& value) const {
    const QString fileName = "Signal_" + qs(value) + ".bmp";
    // Pictures in the data folder replace the ones the program ships with.
    const QString own = QString::fromStdString((dataFolder_ / "signal").string()) + "/" + fileName;
    if (QFile::exists(own)) return QPixmap(own);
    const QString shipped = ":/signal/" + fileName;
    if (QFile::exists(shipped)) return QPixmap(shipped);
    return {};
}

// removeTab() only takes the page out of the tab widget, so the sheet must be deleted as well; its
// panels and labels go with it. The list is emptied so that no deleted sheet is visited again.
void TDynaForm::clearSheets() {
    for (QWidget* sheet : sheets_) {
        const int index = pageControl_->indexOf(sheet);
        if (index >= 0) pageControl_->removeTab(index);
        delete sheet;
    }
    sheets_.clear();
}

void TDynaForm::clear() {
    // Without the blocker, removing tabs would report new current indexes and overwrite
    // lastInfoTab_.
    const QSignalBlocker blocker(pageControl_);
    clearSheets();
}

void TDynaForm::layoutGroup(QWidget* panel, const GroupItems* items) {
    int bottom = 0;
    if (items) {
        // Values start right of the widest label, so a long label never runs into its value.
        int valueX = kValueColumn;
        for (const InterfaceItem& item : items->items) {
            valueX = std::max(valueX, 5 + panel->fontMetrics().horizontalAdvance(qs(item.label)) + 10);
        }
        int y = 0;
        int h = 5;
        for (const InterfaceItem& item : items->items) {
            y += h < 25 ? h : h + 5;
            QLabel* label = plainLabel(qs(item.label), panel);
            label->setObjectName(nextName("n_"));
            label->move(5, y + 5);
            label->adjustSize();
            int rowBottom = label->y() + label->height();
            QPixmap pixmap;
            if (item.id == interface_item::kSignal && item.value != "N/A") pixmap = signalPicture(item.value);
            if (!pixmap.isNull()) {
                auto* picture = new QLabel(panel);
                picture->setObjectName(nextName("n_"));
                picture->setAttribute(Qt::WA_TranslucentBackground);
                picture->setPixmap(pixmap);
                picture->setToolTip(plainToolTip(qs(item.value)));
                picture->move(valueX, y + 5);
                picture->adjustSize();
                rowBottom = std::max(rowBottom, picture->y() + picture->height());
            } else if (item.id == interface_item::kList) {
                y += 24;
                nextName("cb_");
                auto* combo = new QComboBox(panel);
                combo->setObjectName(nextName("cb_"));
                combo->addItems(listLines(item.value));
                combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
                combo->setToolTip(plainToolTip(combo->currentText()));
                connect(combo, &QComboBox::currentTextChanged, combo,
                        [combo](const QString& text) { combo->setToolTip(plainToolTip(text)); });
                combo->setGeometry(5, y, 210, combo->sizeHint().height());
                rowBottom = combo->y() + combo->height();
            } else {
                // Text, a signal level without its picture, and any kind this program does not
                // know: the value as text on the item's own row.
                QLabel* value = plainLabel(qs(item.value), panel);
                value->setObjectName(nextName("n_"));
                value->move(valueX, y + 5);
                value->adjustSize();
                rowBottom = std::max(rowBottom, value->y() + value->height());
            }
            h = rowHeight(rowBottom - y);
            bottom = std::max(bottom, rowBottom);
        }
    }
    panel->setMinimumHeight(bottom + 10);
}

void TDynaForm::build(const InterfaceInfo& model) {
    if (searchOnly_) return;
    const QSignalBlocker blocker(pageControl_);
    clearSheets();
    setWindowTitle(model.title.empty() ? QString("Overview") : qs(model.title));
    setToolTip(plainToolTip(qs(model.title)));
    for (std::size_t i = 0; i < model.interfaceNames.size(); ++i) {
        const std::string& name = model.interfaceNames[i];
        auto* tab = new QWidget;
        tab->setObjectName(nextName("TabSheet_"));
        tab->setToolTip(plainToolTip(qs(name)));
        new QVBoxLayout(tab);
        pageControl_->addTab(tab, withoutMnemonics(qs(name)));
        sheets_.push_back(tab);

        QWidget* current = tab;
        QTabWidget* nested = nullptr;
        const auto groups = model.groupsByInterface.find(name);
        if (groups != model.groupsByInterface.end()) {
            for (const InterfaceGroup& group : groups->second) {
                if (group.id == kNestedTabsGroup) {
                    if (!nested) {
                        nested = new QTabWidget(tab);
                        nested->setObjectName(nextName("PageControl_", false));
                        nested->setDocumentMode(true);
                        tab->layout()->addWidget(nested);
                    }
                    auto* nestedTab = new QWidget;
                    nestedTab->setObjectName(nextName("TabSheet_"));
                    nestedTab->setToolTip(plainToolTip(qs(group.name)));
                    new QVBoxLayout(nestedTab);
                    nested->addTab(nestedTab, withoutMnemonics(qs(group.name)));
                    current = nestedTab;
                }
                // Several groups on one sheet are stacked, so none hides another.
                auto* panel = new QFrame(current);
                panel->setObjectName(nextName("panel_"));
                panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
                panel->setLineWidth(2);
                panel->installEventFilter(new ComboWidthKeeper(panel));
                const auto items = model.itemsByGroup.find(group.name);
                layoutGroup(panel, items == model.itemsByGroup.end() ? nullptr : &items->second);
                current->layout()->addWidget(panel);
            }
        }
        if (static_cast<std::size_t>(lastInfoTab_) == i) pageControl_->setCurrentWidget(tab);
    }
}

}  // namespace nimbrel::gui

// Windows sized from what they show: headings and hints are read whole, on the test's 1280×720
// screen.

#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>

#include "engine/list/DeviceList.h"
#include "gui/SearchController.h"
#include "gui/TAppForm.h"
#include "gui/TDynamicMultiAssignIPForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

class WindowSizesTest : public GuiFixture {};

TEST_F(WindowSizesTest, EveryHeadingOfTheMultiDeviceGridIsReadWhole) {
    const DevicePtr a = deliver("00:00:00:00:00:01", "198.18.0.10");
    const DevicePtr b = deliver("00:00:00:00:00:02", "198.18.0.11");
    gui::TDynamicMultiAssignIPForm form(*manager, *events, prompter, {a, b});
    form.show();
    QHeaderView* header = child<QTableWidget>(&form, "sgIP")->horizontalHeader();
    ASSERT_EQ(header->count(), gui::TDynamicMultiAssignIPForm::kColumns);
    for (int c = 0; c < header->count(); ++c) {
        const QString heading = header->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << heading.toStdString();
    }
}

TEST_F(WindowSizesTest, TheStatusBarHintIsReadWholeBesideTheListCount) {
    deliver("00:00:00:00:00:01", "198.18.0.10");
    gui::TAppForm window(context);
    window.updateListAction();
    window.show();
    const std::string hint = lockedDevicesHint(*manager, false);
    ASSERT_FALSE(hint.empty());
    emit window.searches().statusMessage(QString::fromStdString(hint));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    auto* shown = child<QLabel>(window.statusBar(), "lblHint");
    auto* count = child<QLabel>(window.statusBar(), "lblListStatus");
    ASSERT_TRUE(shown && count);
    EXPECT_EQ(shown->text().toStdString(), hint);
    // As wide as it opens, and narrower, where the hint takes more lines.
    for (const int width : {window.width(), 700}) {
        SCOPED_TRACE(width);
        window.resize(width, window.height());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown->isVisible());
        EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "every line of it";
        EXPECT_LE(shown->geometry().right(), count->geometry().left());
        EXPECT_LE(count->geometry().right(), window.statusBar()->width());
    }
    window.close();
}

}  // namespace
}  // namespace nimbrel::test

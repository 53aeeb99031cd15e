// Refresh and "Refresh All" against a device stand-in on loopback: the query runs on the engine's
// thread, reaches the window through the Qt dispatcher, and fills the information window and row.

#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "engine/ZrnDevice.h"
#include "gui/DeviceListView.h"
#include "gui/QtUiDispatcher.h"
#include "gui/TAppForm.h"
#include "gui/TDynaForm.h"
#include "gui/TJobForm.h"
#include "gui/TUnLockForm.h"
#include "support/FakeDevice.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

class RefreshTest : public GuiFixture {
  protected:
    RefreshTest()
        : fake(FakeDevice::Options{}),
          qtContext(context.manager, prompter, qtUi, store, dir.path(), {false, true}, "secret") {
        manager->deviceCommandPort = fake.port();
        device = deliver("00:00:00:00:00:01", "127.0.0.1");
        device->locked = false;  // as after the default login
        app = std::make_unique<gui::TAppForm>(qtContext);
        app->setRefreshOnSelect(false);
        app->updateListAction();
        app->deviceList().selectRow(0);
    }
    FakeDevice fake;
    gui::QtUiDispatcher qtUi;
    gui::AppContext qtContext;
    ZrnDevice* device = nullptr;
    std::unique_ptr<gui::TAppForm> app;
};

TEST_F(RefreshTest, RefreshFillsTheInformationWindowAndTheRow) {
    app->refreshAction();
    EXPECT_TRUE(prompter.warnings.empty());
    QTabWidget* tabs = app->dynaForm().pageControl();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), "LAN");
    EXPECT_EQ(app->dynaForm().windowTitle(), "Device");
    EXPECT_EQ(device->infoText("Uptime"), "5 min");
    EXPECT_EQ(device->tcpThread(), nullptr);
}

TEST_F(RefreshTest, LockedDeviceOnlyClearsTheInformationWindow) {
    app->refreshAction();
    ASSERT_EQ(app->dynaForm().pageControl()->count(), 1);
    device->locked = true;
    const auto seen = fake.commandsSeen().size();
    app->refreshAction();
    EXPECT_EQ(app->dynaForm().pageControl()->count(), 0);
    EXPECT_EQ(fake.commandsSeen().size(), seen);
}

TEST_F(RefreshTest, RefreshAllQueriesEveryDeviceAndRebuildsTheList) {
    app->refreshAllAction();
    EXPECT_TRUE(prompter.warnings.empty());
    EXPECT_EQ(app->deviceList().rowCount(), 1);
    EXPECT_EQ(device->infoText("Uptime"), "5 min");
}

TEST_F(RefreshTest, UnlockLogsInWithTheTypedPasswordAndTheJobWindowShowsIt) {
    device->locked = true;
    app->enableFunction();
    whenShown<gui::TUnLockForm>([](gui::TUnLockForm* form) {
        form->findChild<QLineEdit*>("pwd")->setText("zelt");
        form->accept();
        whenShown<gui::TJobForm>([](gui::TJobForm* job) {
            auto* status = job->findChild<QTableWidget*>("ListView")->item(0, 4);
            gui::pumpEventsUntil([status] { return status->text() == "Success"; }, 20000);
            EXPECT_EQ(status->text(), "Success");
            job->accept();
        });
    });
    app->action("UnLockAction")->trigger();
    EXPECT_FALSE(device->locked);
    EXPECT_TRUE(prompter.warnings.empty());
}

}  // namespace
}  // namespace nimbrel::test

// Refresh, "Refresh All" and the job window against a device stand-in on loopback: the work runs on
// engine threads, reaches the window by signal or by its timer, and fills the window and the row.

#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "engine/device/ZrnDevice.h"
#include "gui/DeviceCommandController.h"
#include "gui/DeviceListView.h"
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
    explicit RefreshTest(FakeDevice::Options options = {}) : fake(std::move(options)) {
        manager->deviceCommandPort = fake.port();
        device = deliver("00:00:00:00:00:01", "127.0.0.1");
        device->locked = false;  // as after the default login
        app = std::make_unique<gui::TAppForm>(context);
        app->setRefreshOnSelect(false);
        app->updateListAction();
        app->deviceList().selectRow(0);
    }
    FakeDevice fake;
    DevicePtr device;
    std::unique_ptr<gui::TAppForm> app;
};

TEST_F(RefreshTest, RefreshFillsTheInformationWindowAndTheRow) {
    app->commands().refreshAction();
    EXPECT_TRUE(prompter.warnings.empty());
    QTabWidget* tabs = app->dynaForm().pageControl();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), "LAN");
    EXPECT_EQ(app->dynaForm().windowTitle(), "Device");
    EXPECT_EQ(device->infoText("Uptime"), "5 min");
    // No engine thread may be left on the device once the command has returned.
    EXPECT_FALSE(device->hasDeviceThread());
}

TEST_F(RefreshTest, LockedDeviceOnlyClearsTheInformationWindow) {
    app->commands().refreshAction();
    // Makes sure that there is a tab to clear, or the later count of 0 would prove nothing.
    ASSERT_EQ(app->dynaForm().pageControl()->count(), 1);
    device->locked = true;
    const auto seen = fake.commandsSeen().size();
    app->commands().refreshAction();
    EXPECT_EQ(app->dynaForm().pageControl()->count(), 0);
    // An unchanged count means that the locked device was not contacted at all.
    EXPECT_EQ(fake.commandsSeen().size(), seen);
}

TEST_F(RefreshTest, RefreshAllQueriesEveryDeviceAndRebuildsTheList) {
    app->commands().refreshAllAction();
    EXPECT_TRUE(prompter.warnings.empty());
    EXPECT_EQ(app->deviceList().rowCount(), 1);
    EXPECT_EQ(device->infoText("Uptime"), "5 min");
}

TEST_F(RefreshTest, UnlockLogsInWithTheTypedPasswordAndTheJobWindowShowsIt) {
    device->locked = true;
    // The lock was set directly on the device, so the window's actions are brought up to date
    // before one of them is triggered.
    app->enableFunction();
    whenShown<gui::TUnLockForm>([](gui::TUnLockForm* form) {
        form->findChild<QLineEdit*>("pwd")->setText("zelt");
        form->accept();
        // Registered from inside the first handler, because the job window appears only after the
        // password dialog has been accepted.
        whenShown<gui::TJobForm>([](gui::TJobForm* job) {
            auto* status = job->findChild<QTableWidget*>("ListView")->item(0, 4);
            pumpUntil([job] { return job->job().finished(); }, 20000);
            // Called by hand so that the table shows the final state without waiting for the
            // window's timer.
            job->tick();
            EXPECT_EQ(status->text(), "Success");
            job->accept();
        });
    });
    app->action("UnLockAction")->trigger();
    EXPECT_FALSE(device->locked);
    EXPECT_TRUE(prompter.warnings.empty());
}

class SilentRebootTest : public RefreshTest {
  protected:
    SilentRebootTest() : RefreshTest({.answerReboot = false}) {
        // Starts from the current settings so that only the connection timeout changes. At 1
        // second the unanswered reboot ends quickly.
        Settings quick = manager->settings();
        quick.connectTimeout = 1;
        manager->setSearchOptions(quick);
    }
};

TEST_F(SilentRebootTest, ARebootNobodyAnswersEndsAsTimeoutInTheJobWindow) {
    // Agrees to the question asked before the reboot; it must be set before the command is called.
    prompter.answers = {true};
    whenShown<gui::TJobForm>([](gui::TJobForm* job) {
        EXPECT_TRUE(pumpUntil([job] { return job->job().finished(); }, 30000));
        job->tick();
        EXPECT_EQ(job->findChild<QTableWidget*>("ListView")->item(0, 4)->text(), "Timeout");
        job->accept();
    });
    app->commands().rebootDeviceAction();
    // The reboot command did arrive, so "Timeout" stands for the missing answer and not for a
    // failed connection.
    EXPECT_EQ(fake.commandsSeen().back(), command::kReboot);
}

}  // namespace
}  // namespace nimbrel::test

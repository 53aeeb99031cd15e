// The default-login window over workers that stand in for the device connections.

#include <QTableWidget>

#include "engine/device/ZrnDevice.h"
#include "gui/TDefaultLoginForm.h"
#include "support/EditIdentity.h"
#include "support/SimulatedClock.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

/// Logs every device in at once, except those whose address ends in ".13", which fail.
class InstantWorkers final : public SweepWorkers {
  public:
    void startDevice(ZrnDevice& device) override {
        device.loginState = device.currentIp().ends_with(".13") ? LoginState::Failed : LoginState::LoggedIn;
    }
    void startSameAddress(Devices devices) override { shared = devices.size(); }
    void stopSameAddress() override {}
    std::size_t shared = 0;
};

/// Starts nothing: the test logs the devices in itself.
class IdleWorkers final : public SweepWorkers {
  public:
    void startDevice(ZrnDevice&) override {}
    void startSameAddress(Devices) override {}
    void stopSameAddress() override {}
};

// The sweep's one-second tick runs on this clock: it moves only when a test advances it.
SimulatedClock& sweepClock() {
    static SimulatedClock clock;
    return clock;
}

class SweepWindowTest : public GuiFixture {
  protected:
    SweepWindowTest() : GuiFixture({false, true}, sweepClock()) {}
};

TEST_F(SweepWindowTest, ShowsEachLoginAndClosesWhenAllAreDone) {
    deliver("00:00:00:00:00:01", "198.18.0.11");
    editIdentity(*deliver("00:00:00:00:00:02", "198.18.0.13"),
                 [](DeviceIdentity& id) { id.capabilityFlags = 0x11; });  // ciphered: a failure is final
    gui::TDefaultLoginForm form(*events, prompter, std::make_unique<InstantWorkers>());
    form.setRegistryMode(SearchMode::Broadcast);
    // Every device has its end once the sweep has started: the first tick closes it.
    whenShown<gui::TDefaultLoginForm>([](gui::TDefaultLoginForm*) { sweepClock().advance(1s); });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.closeReason(), DefaultLoginSweep::CloseReason::AllDone);
    auto* list = child<QTableWidget>(&form, "ListView");
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->item(0, 3)->text(), "Login success");
    EXPECT_EQ(list->item(1, 3)->text(), "Login fail");
}

TEST_F(SweepWindowTest, FollowsTheDevicesReportsWithoutItsTick) {
    const DevicePtr first = deliver("00:00:00:00:00:01", "198.18.0.11");
    const DevicePtr second = deliver("00:00:00:00:00:02", "198.18.0.12");
    gui::TDefaultLoginForm form(*events, prompter, std::make_unique<IdleWorkers>());
    form.setRegistryMode(SearchMode::Broadcast);
    form.show();
    // The clock stands still: only the devices' reports move the window.
    auto* list = child<QTableWidget>(&form, "ListView");
    ASSERT_TRUE(pumpUntil([&] { return list->rowCount() == 2; }, 5000));
    EXPECT_EQ(list->item(0, 3)->text(), "Login init");

    first->loginState = LoginState::LoggedIn;
    first->changes().notify(first.get());
    EXPECT_TRUE(pumpUntil([&] { return list->item(0, 3)->text() == "Login success"; }, 5000));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(list->item(1, 3)->text(), "Login init");

    second->loginState = LoginState::LoggedIn;
    second->changes().notify(second.get());
    EXPECT_TRUE(pumpUntil([&] { return !form.isVisible(); }, 5000));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.closeReason(), DefaultLoginSweep::CloseReason::AllDone);
    EXPECT_EQ(form.tickCount(), 0);
    EXPECT_EQ(list->item(1, 3)->text(), "Login success");
}

TEST_F(SweepWindowTest, EmptyRegistryClosesAtOnce) {
    gui::TDefaultLoginForm form(*events, prompter, std::make_unique<InstantWorkers>());
    form.exec();
    EXPECT_EQ(form.closeReason(), DefaultLoginSweep::CloseReason::EmptyRegistry);
}

}  // namespace
}  // namespace nimbrel::test

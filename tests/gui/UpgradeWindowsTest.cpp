// The upgrade windows offscreen over the engine's rollout job: the file dialog's refusals and its
// rollout options, the Reboot enabling rule and the row checks, Cancel, the countdown, the
// question about mixed models, and the duplicate-address refusal before any window shows.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <fstream>

#include "engine/device/ZrnDevice.h"
#include "engine/history/UpgradeHistory.h"
#include "engine/jobs/JobStatus.h"
#include "engine/upgrade/DeviceUpgrade.h"
#include "engine/upgrade/UpgradeRollout.h"
#include "gui/DeviceCommandController.h"
#include "gui/DeviceListView.h"
#include "gui/TAppForm.h"
#include "gui/TUpgradingForm.h"
#include "gui/TUploadForm.h"
#include "gui/TWaitRebootForm.h"
#include "gui/UpgradeRunner.h"
#include "support/EditIdentity.h"
#include "support/FakeDevice.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

/// A command port that takes connections and never answers: started devices stay where the
/// test puts them.
class SilentPort {
  public:
    // Opens a listening socket on a port the system picks, so that test runs side by side do not
    // compete for a fixed number. No accept() is needed: the kernel completes connections into the
    // backlog, and the connecting side then waits for an answer that does not come.
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, which leaves the port at 0 and so asks bind() for a free one.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(fd_, 16);
        // The size goes in as the room available and comes back as the length written. After the
        // call the structure holds the port that was really assigned, in network byte order.
        socklen_t size = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
    }
    ~SilentPort() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class UpgradeWindowsTest : public GuiFixture {
  protected:
    UpgradeWindowsTest() {
        // Members are built before this body runs, so the port is already listening when the
        // manager learns its number.
        manager->deviceCommandPort = port.port();
        firmware = dir.path() / "fw.rom";
        // Eight characters without a line end, which is the file size of 8 the tests expect in the
        // form and in the history.
        std::ofstream(firmware) << "firmware";
    }
    ~UpgradeWindowsTest() override {
        // This body runs before the members are destroyed, so the device threads end while the
        // port and the manager they may use still exist.
        for (const DevicePtr& d : manager->devices()) d->joinDeviceThread();
    }

    FirmwareFile file() {
        std::string problem;
        // The result is dereferenced without a check: the constructor has written the file, so a
        // test must not remove it before calling this.
        return *FirmwareFile::check(firmware, problem);
    }

    /// A rollout the way the desktop makes one: the user chooses the devices to reboot.
    static UpgradeRollout::Options chosenReboot(std::optional<std::filesystem::path> history = std::nullopt) {
        UpgradeRollout::Options options;
        options.reboot = UpgradeRollout::Reboot::Chosen;
        options.historyFolder = std::move(history);
        return options;
    }

    /// Lets every report the job has made so far reach the window.
    static void settle(gui::UpgradeRunner& runner) {
        runner.rollout().report();
        QCoreApplication::processEvents();
    }

    SilentPort port;
    std::filesystem::path firmware;
};

TEST_F(UpgradeWindowsTest, UploadFormTakesOnlyAnExistingFileChosenInTheDialog) {
    gui::TUploadForm form(prompter);
    form.show();
    auto* ok = child<QPushButton>(&form, "BitBtn1");
    // This click and the next two are each refused for a different reason: nothing chosen, a path
    // merely typed, and a chosen path with no file behind it. They share one text, hence the three
    // equal warnings below.
    ok->click();  // nothing chosen
    // Typed text is not a choice.
    child<QLineEdit>(&form, "edFile")->setText(QString::fromStdString(firmware.string()));
    ok->click();
    // Goes in through the form's own setter, so it counts as a choice; only the missing file makes
    // it fail.
    form.setChosenPath(QString::fromStdString((dir.path() / "gone.rom").string()));
    ok->click();
    EXPECT_EQ(prompter.warnings, (std::vector<std::string>(3, "File does not exist.")));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.fileChosen());

    form.setChosenPath(QString::fromStdString(firmware.string()));
    ok->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    ASSERT_TRUE(form.chosenFile());
    EXPECT_EQ(form.chosenFile()->size, 8u);
}

TEST_F(UpgradeWindowsTest, UploadFormOffersTheRolloutOptionsOfTheCommandLine) {
    gui::TUploadForm form(prompter);
    form.show();
    // Untouched, the rollout is the plain one: no canary, no budget, no retry, nothing skipped.
    UpgradeRollout::Options plain = form.rolloutOptions();
    EXPECT_EQ(plain.plan.canaryCount, 0);
    EXPECT_EQ(plain.policy.maxFailures, 0);
    EXPECT_EQ(plain.policy.retries, 0);
    EXPECT_FALSE(plain.plan.skipVersion);

    struct Field {
        const char* name;
        const char* label;
        int value;
    };
    auto* fields = child<QGroupBox>(&form, "gbRollout");
    auto* layout = qobject_cast<QFormLayout*>(fields->layout());
    ASSERT_NE(layout, nullptr);
    for (const Field f : {Field{"spCanaries", "Canary devices:", 2},
                          Field{"spMaxFailures", "Stop after failures (0: never):", 3},
                          Field{"spRetries", "Retries per device:", 9}}) {
        auto* box = child<QSpinBox>(&form, f.name);
        auto* label = qobject_cast<QLabel*>(layout->labelForField(box));
        ASSERT_NE(label, nullptr) << f.name;
        EXPECT_EQ(label->text().toStdString(), f.label);
        box->setValue(f.value);
    }
    auto* skip = child<QLineEdit>(&form, "edSkipVersion");
    EXPECT_EQ(qobject_cast<QLabel*>(layout->labelForField(skip))->text(), "Skip devices already at version:");
    skip->setText(" 2.0.0 ");
    const UpgradeRollout::Options chosen = form.rolloutOptions();
    EXPECT_EQ(chosen.plan.canaryCount, 2);
    EXPECT_EQ(chosen.policy.maxFailures, 3);
    EXPECT_EQ(chosen.policy.retries, 5) << "more retries than the command line allows";
    EXPECT_EQ(chosen.plan.skipVersion, std::optional<std::string>("2.0.0"));
}

TEST_F(UpgradeWindowsTest, SeveralModelsAreUpgradedOnlyOnceTheUserSaidYesToTheirNames) {
    deliver("00:00:00:00:00:01", "198.18.0.10");
    deliver("00:00:00:00:00:02", "198.18.0.11");
    test::editIdentity(*manager->findDevice("00:00:00:00:00:02"),
                       [](DeviceIdentity& id) { id.modelName = "ZR-7000"; });
    gui::TAppForm app(context);
    app.updateListAction();
    prompter.questions.clear();
    app.deviceList().selectAll();
    prompter.answers = {false};
    // Were the file asked for anyway, its dialog goes at once rather than blocking the test.
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* upload = qobject_cast<gui::TUploadForm*>(widget);
                upload != nullptr && upload->isVisible())
                upload->reject();
        }
    });
    app.commands().upgradeAction();
    EXPECT_EQ(
        prompter.questions,
        std::vector<std::string>{"The selected devices are of different models: ZR-5000 (1), ZR-7000 (1). "
                                 "Load one firmware file into all of them?"});
    EXPECT_EQ(manager->findDevice("00:00:00:00:00:01")->upgrade(), nullptr) << "an upgrade began";
}

TEST_F(UpgradeWindowsTest, RebootIsEnabledOnlyWhenNothingIsTransferringOrWritingAndAFinishedRowIsChecked) {
    // One address for all: the window leaves that check to the main window.
    const Devices devices{deliver("00:00:00:00:00:01", "127.0.0.1"),
                          deliver("00:00:00:00:00:02", "127.0.0.1"),
                          deliver("00:00:00:00:00:03", "127.0.0.1")};
    gui::UpgradeRunner runner(*manager, file(), devices, chosenReboot());
    gui::TUpgradingForm form(runner, prompter);
    form.show();
    settle(runner);
    auto* list = child<QTreeWidget>(&form, "ListView");
    auto* reboot = child<QPushButton>(&form, "btnReboot");
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_FALSE(reboot->isEnabled());
    const auto checked = [&](int row) { return list->topLevelItem(row)->checkState(0) == Qt::Checked; };

    struct Step {
        UpgradeState second;  // the second device's state; the first is done, the third refused
        bool enabled;
    };
    devices[0]->upgrade()->setState(UpgradeState::Done);
    devices[2]->upgrade()->setState(UpgradeState::StartRefused);
    for (const Step s : {Step{UpgradeState::Transferring, false}, Step{UpgradeState::Committing, false},
                         Step{UpgradeState::FileSent, true}, Step{UpgradeState::Done, true}}) {
        devices[1]->upgrade()->setState(s.second);
        settle(runner);
        EXPECT_EQ(reboot->isEnabled(), s.enabled) << "second device in state " << stateNumber(s.second);
    }
    EXPECT_EQ(list->topLevelItem(0)->text(5), "OK");
    EXPECT_EQ(list->topLevelItem(2)->text(5), "Disable upload");
    EXPECT_TRUE(checked(0));
    EXPECT_TRUE(checked(1));

    // A click on the list takes the check off rows that did not finish; with no finished row
    // checked, Reboot goes off.
    list->topLevelItem(2)->setCheckState(0, Qt::Checked);
    emit list->itemClicked(list->topLevelItem(2), 0);
    EXPECT_FALSE(checked(2));
    list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    settle(runner);
    EXPECT_FALSE(reboot->isEnabled());

    // Reboot, confirmed: the checked rows' devices are the reboot list.
    list->topLevelItem(1)->setCheckState(0, Qt::Checked);
    settle(runner);
    ASSERT_TRUE(reboot->isEnabled());
    prompter.answers = {true};
    reboot->click();
    EXPECT_EQ(prompter.questions, std::vector<std::string>{"Confirm to Reboot?"});
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.rebootList(), Devices{devices[1]});
}

TEST_F(UpgradeWindowsTest, CancelAsksAndThenEndsEveryActiveDevice) {
    const Devices devices{deliver("00:00:00:00:00:01", "127.0.0.1"),
                          deliver("00:00:00:00:00:02", "127.0.0.1")};
    gui::UpgradeRunner runner(*manager, file(), devices, chosenReboot());
    std::vector<UpgradeRollout::Outcome> finished;
    QObject::connect(&runner, &gui::UpgradeRunner::finished,
                     [&finished](UpgradeRollout::Outcome outcome) { finished.push_back(outcome); });
    gui::TUpgradingForm form(runner, prompter);
    form.show();
    settle(runner);
    devices[0]->upgrade()->setState(UpgradeState::Done);
    devices[1]->upgrade()->setState(UpgradeState::Transferring);
    prompter.answers = {false, true};
    auto* cancel = child<QPushButton>(&form, "btnCancel");
    cancel->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(devices[1]->upgrade()->state(), UpgradeState::Transferring);
    form.close();  // closing the window is the same Cancel
    EXPECT_EQ(prompter.questions, std::vector<std::string>(2, "Are you sure you want to cancel?"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    // The job has ended: no round moves a device any more.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, std::vector<UpgradeRollout::Outcome>{UpgradeRollout::Outcome::Cancelled});
    EXPECT_EQ(devices[0]->upgrade()->state(), UpgradeState::Done);
    EXPECT_EQ(devices[1]->upgrade()->state(), UpgradeState::Cancelled);
}

TEST_F(UpgradeWindowsTest, CountdownShowsEverySecondDownToZeroThenAsksForTheSearch) {
    // The window shows the job's countdown and closes when the job asks for its search.
    gui::UpgradeRunner runner(*manager, file(), {}, chosenReboot());
    gui::TWaitRebootForm form(runner);
    form.show();
    auto* count = child<QLabel>(&form, "lblCount");
    EXPECT_EQ(child<QLabel>(&form, "CaptionPanel")->text(), "Search devices after 45 seconds");
    EXPECT_EQ(count->text(), "45");
    QStringList shown;
    for (int left = 45; left >= 0; --left) {
        ASSERT_TRUE(form.isVisible()) << "closed at " << left;
        emit runner.countdown(left);
        shown << count->text();
    }
    EXPECT_EQ(shown.first(), "45");
    EXPECT_EQ(shown.last(), "0");
    EXPECT_EQ(shown.size(), 46);
    EXPECT_TRUE(form.isVisible());
    emit runner.searchWanted();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);

    gui::TWaitRebootForm cancelled(runner);
    cancelled.show();
    emit runner.countdown(44);
    child<QPushButton>(&cancelled, "Button1")->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

TEST_F(UpgradeWindowsTest, RetryFailedStartsTheFailedDevicesAgainAndTheHistoryKeepsTheAttempts) {
    const Devices devices{deliver("00:00:00:00:00:01", "127.0.0.1"),
                          deliver("00:00:00:00:00:02", "127.0.0.1")};
    gui::UpgradeRunner runner(*manager, file(), devices, chosenReboot(dir.path()));
    gui::TUpgradingForm form(runner, prompter);
    form.show();
    settle(runner);
    auto* list = child<QTreeWidget>(&form, "ListView");
    auto* retry = child<QPushButton>(&form, "btnRetry");
    EXPECT_FALSE(retry->isEnabled());
    devices[0]->upgrade()->setState(UpgradeState::Done);
    devices[1]->upgrade()->setState(UpgradeState::StartRefused);
    // The job's next round finds nothing going and waits for the user's choice.
    bool ended = false;
    QObject::connect(&runner, &gui::UpgradeRunner::rebootWanted, [&ended] { ended = true; });
    ASSERT_TRUE(pumpUntil([&ended] { return ended; }, 5000));
    ASSERT_TRUE(retry->isEnabled());
    EXPECT_EQ(list->topLevelItem(1)->text(4), "1");
    retry->click();
    EXPECT_FALSE(retry->isEnabled());
    EXPECT_EQ(devices[0]->upgrade()->state(), UpgradeState::Done);  // only the failed one
    EXPECT_EQ(devices[1]->upgrade()->state(), UpgradeState::StartQueued);
    settle(runner);
    EXPECT_EQ(list->topLevelItem(1)->text(4), "2");
    EXPECT_EQ(list->topLevelItem(0)->text(4), "1");

    prompter.answers = {true};
    form.close();
    const auto records = UpgradeHistory(dir.path()).read();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].attempts + records[1].attempts, 3);
    EXPECT_EQ(records[0].fileSize, 8u);
}

TEST_F(UpgradeWindowsTest, ClosingTheCountdownSkipsTheSearchButLetsEveryRebootFinish) {
    FakeDevice::Options slow;
    slow.rebootAnswerDelay = 1500ms;  // still under way when the countdown closes
    FakeDevice fake(slow);
    manager->deviceCommandPort = fake.port();
    const Devices devices{deliver("00:00:00:00:00:01", "127.0.0.1")};
    devices[0]->locked = false;
    gui::TAppForm app(context);
    QTimer::singleShot(0, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* wait = qobject_cast<gui::TWaitRebootForm*>(widget);
                wait != nullptr && wait->isVisible())
                wait->reject();
        }
    });
    auto runner = std::make_unique<gui::UpgradeRunner>(*manager, file(), devices, chosenReboot());
    std::vector<std::vector<JobStatus>> rebooted;
    QObject::connect(runner.get(), &gui::UpgradeRunner::rebootEnded,
                     [&rebooted](const Devices&, const std::vector<JobStatus>& statuses) {
                         rebooted.push_back(statuses);
                     });
    runner->rollout().start();
    EXPECT_FALSE(app.commands().rebootAfterUpgrade(std::move(runner), devices));
    gui::UpgradeRunner* kept = app.commands().upgradeRunner();
    ASSERT_NE(kept, nullptr);
    // The countdown closed while the reboot was still under way; it ends as it would have.
    EXPECT_TRUE(rebooted.empty());
    ASSERT_TRUE(pumpUntil([&rebooted] { return !rebooted.empty(); }, 10000));
    EXPECT_EQ(rebooted.front(), std::vector<JobStatus>{JobStatus::Success});
    const auto seen = fake.commandsSeen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), command::kReboot), seen.end());
}

TEST_F(UpgradeWindowsTest, ACanaryIsRebootedAndVerifiedFirstAndTheRestWaitsForItsVerdict) {
    FakeDevice fake(FakeDevice::Options{});
    manager->deviceCommandPort = fake.port();
    const Devices devices{deliver("00:00:00:00:00:01", "127.0.0.1"),
                          deliver("00:00:00:00:00:02", "127.0.0.2")};
    for (const DevicePtr& device : devices) device->locked = false;
    UpgradeRollout::Options options = chosenReboot();
    options.plan.canaryCount = 1;
    options.waits.rebootWait = 1s;
    gui::UpgradeRunner runner(*manager, file(), devices, options);
    gui::TUpgradingForm form(runner, prompter);
    // The canaries' search is the caller's: here it finds nothing, so the canary is not back.
    int searches = 0;
    QObject::connect(&form, &gui::TUpgradingForm::searchWanted, [&] {
        ++searches;
        runner.rollout().searched(false);
    });
    std::vector<UpgradeRollout::Outcome> finished;
    QObject::connect(&runner, &gui::UpgradeRunner::finished,
                     [&finished](UpgradeRollout::Outcome outcome) { finished.push_back(outcome); });
    form.show();
    settle(runner);
    auto* list = child<QTreeWidget>(&form, "ListView");
    auto* step = child<QLabel>(&form, "lblStep");
    EXPECT_EQ(step->text(), "Canaries: upgrading 1 device(s) first");
    EXPECT_EQ(devices[1]->upgrade(), nullptr) << "the rest began with the canary";
    devices[0]->upgrade()->setState(UpgradeState::Done);
    ASSERT_TRUE(pumpUntil([&] { return !finished.empty(); }, 15000)) << step->text().toStdString();
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(finished, std::vector<UpgradeRollout::Outcome>{UpgradeRollout::Outcome::CanariesFailed});
    EXPECT_EQ(step->text(),
              "The canaries did not all come back with a new version; the rest are not started");
    EXPECT_EQ(list->topLevelItem(0)->text(5), "OK");
    EXPECT_EQ(list->topLevelItem(1)->text(5), "Not started");
    EXPECT_FALSE(child<QPushButton>(&form, "btnReboot")->isEnabled()) << "the canary had its reboot";
    const auto seen = fake.commandsSeen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), command::kReboot), 1);
    prompter.answers = {true};
    form.close();
}

TEST_F(UpgradeWindowsTest, DevicesSharingAnAddressAreRefusedBeforeTheFileIsAskedFor) {
    deliver("00:00:00:00:00:01", "127.0.0.1");
    deliver("00:00:00:00:00:02", "127.0.0.1");
    gui::TAppForm app(context);
    app.updateListAction();
    // Empties the list so that the comparison below sees just the refusal raised by the upgrade
    // itself.
    prompter.warnings.clear();  // the list's own warning about the shared address
    app.deviceList().selectAll();
    // No callback is registered to answer a dialog, so the test gets past this line only if the
    // shared address is noticed first.
    app.commands().upgradeAction();  // a file dialog would block here
    EXPECT_EQ(
        prompter.warnings,
        std::vector<std::string>{"Firmware upgrade for devices with duplicate IP addresses is not allowed."});
}

}  // namespace
}  // namespace nimbrel::test

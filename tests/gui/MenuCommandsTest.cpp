// Device commands started from the main window's menus against simulated devices, checked by
// what the simulated devices received.

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "engine/Messages.h"
#include "engine/audit/AuditTrail.h"
#include "engine/device/ZrnDevice.h"
#include "gui/DeviceCommandController.h"
#include "gui/IpEdit.h"
#include "gui/TAssignIPForm.h"
#include "gui/TDynaForm.h"
#include "gui/TImportExportConfirmForm.h"
#include "gui/TJobForm.h"
#include "gui/TLocateForm.h"
#include "gui/TUpgradingForm.h"
#include "gui/TUploadForm.h"
#include "gui/TWaitRebootForm.h"
#include "gui/UpgradeRunner.h"
#include "tests/gui/SimulatorFixture.h"

namespace nimbrel::test {
namespace {

// Starts device commands from the main window and judges them by the record kept by the simulated
// network, not only by what the windows show. A test that goes through a menu searches, unlocks
// and selects devices, then registers a whenShown callback for each window it expects, and only
// then triggers the action. That order matters: the callbacks operate and close the windows during
// the trigger, and the checks after it rely on their having run. Device traffic can lag behind the
// windows, so checks on it poll with pumpUntil where needed.
constexpr const char* kDevices = R"({"devices":[
  {"model":"ZR-5000","ip":"198.18.0.10","mac":"00:1A:2B:00:00:01","mask":"255.255.255.0"},
  {"model":"ZC-210","ip":"198.18.0.11","mac":"00:1A:2B:00:00:02","mask":"255.255.0.0"},
  {"model":"ZR-7000","ip":"198.18.0.12","mac":"00:1A:2B:00:00:03"}]})";

class MenuCommandsTest : public SimulatorFixture {
  protected:
    MenuCommandsTest()
        : SimulatorFixture(kDevices, {"198.18.0.2/24", "198.18.0.10/32", "198.18.0.11/32", "198.18.0.12/32",
                                      "198.18.0.40/32"}) {}

    /// The locate commands `ip` received, in order: true for "on".
    std::vector<bool> locatesTo(const std::string& ip) const {
        std::vector<bool> out;
        // Records of other kinds have no "locate" member and are skipped. The order of the record
        // is kept, so one on/off cycle reads {true, false}.
        for (const Json::Value& line : net_->recordLines()) {
            if (line["device"].asString() == ip && line.isMember("locate"))
                out.push_back(line["locate"].asBool());
        }
        return out;
    }

    /// Searches, then takes every device as logged in, as the default-login sweep would leave
    /// them: the device commands are offered for unlocked devices only.
    void searchLoggedIn() {
        search();
        // The flag is set on the objects the search has just put into the manager, so search() has
        // to run first.
        for (const DevicePtr& device : manager_->devices()) device->locked = false;
    }

    /// The web requests to `path` (before any query), by device address, each address once.
    std::vector<std::string> webAsked(const std::string& path) const {
        std::vector<std::string> asked;
        for (const Json::Value& line : net_->recordLines()) {
            const std::string target = line["target"].asString();
            // Without a '?' find() gives npos and substr() keeps the whole target, so
            // "/config.ini" and "/config.ini?x=1" both count as "/config.ini".
            if (line["web"].asBool() && target.substr(0, target.find('?')) == path)
                asked.push_back(line["device"].asString());
        }
        std::sort(asked.begin(), asked.end());
        // std::unique drops only neighbouring duplicates, hence the sort: {.12, .10, .12} becomes
        // {.10, .12}. The order of arrival is lost, so expected lists must be sorted as text.
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        return asked;
    }

    /// Chooses a file (not the module) in the confirmation that opens next, then runs the job
    /// window that follows to its end and closes it.
    void runWithAFile(bool& finished) {
        // This only registers the two callbacks, so it must be called before the menu action is
        // triggered. `finished` is captured by reference and has to outlive the trigger.
        whenShown<gui::TImportExportConfirmForm>([](gui::TImportExportConfirmForm* form) {
            child<QRadioButton>(form, "rbFile")->setChecked(true);
            child<QPushButton>(form, "btn2")->click();
        });
        whenShown<gui::TJobForm>(
            [&finished](gui::TJobForm* window) {
                // Stays false if the job is still running after 30 s. The window is closed either
                // way, so a stuck job fails the caller's check instead of leaving the window open.
                finished = pumpUntil([window] { return window->job().finished(); }, 30000);
                window->accept();
            },
            20000);
    }

    // Compares the full history, not just the latest command: after {true, false} a wait for
    // {true} runs into the 15 s limit and fails. It returns at the first match, so a command
    // arriving later goes unnoticed.
    bool waitForLocates(const std::string& ip, const std::vector<bool>& expected) {
        return pumpUntil([&] { return locatesTo(ip) == expected; }, 15000);
    }

    /// The audit lines of the device at `ip`, oldest first: "MAC action: outcome".
    std::vector<std::string> audited(const std::string& ip) const {
        std::vector<std::string> out;
        for (const AuditRecord& r : readAuditTrail(manager_->eventLog().folder(), {std::nullopt, ip}))
            out.push_back(r.entry.mac + " " + r.entry.action + ": " + r.entry.outcome);
        return out;
    }
};

TEST_F(MenuCommandsTest, LocateSignalsTheFirstSelectedDeviceWhileItsWindowIsOpen) {
    searchLoggedIn();
    ASSERT_EQ(rows(2), (std::vector<std::string>{"198.18.0.10", "198.18.0.11", "198.18.0.12"}));
    selectAddresses({"198.18.0.11"});
    bool shown = false;
    whenShown<gui::TLocateForm>([&](gui::TLocateForm* form) {
        shown = true;
        const auto label = [form](const char* name) {
            return child<QLabel>(form, name)->text().toStdString();
        };
        EXPECT_EQ(label("model"), "ZC-210");
        EXPECT_EQ(label("ip"), "198.18.0.11");
        EXPECT_EQ(label("mac"), "00:1A:2B:00:00:02");
        EXPECT_EQ(label("netmask"), "255.255.0.0");
        EXPECT_TRUE(waitForLocates("198.18.0.11", {true}));
        child<QPushButton>(form, "BitBtn1")->click();
    });
    menuItem({"&Device", "&Locate"})->trigger();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(waitForLocates("198.18.0.11", {true, false}));

    // Several rows: the menu offers no Locate; the command itself takes the first row only.
    selectAddresses({"198.18.0.12", "198.18.0.10"});
    EXPECT_FALSE(menuItem({"&Device", "&Locate"})->isEnabled());
    whenShown<gui::TLocateForm>([this](gui::TLocateForm* form) {
        EXPECT_EQ(child<QLabel>(form, "ip")->text(), "198.18.0.10");
        EXPECT_TRUE(waitForLocates("198.18.0.10", {true}));
        child<QPushButton>(form, "BitBtn1")->click();
    });
    app_->commands().locateAction();
    EXPECT_TRUE(waitForLocates("198.18.0.10", {true, false}));
    EXPECT_TRUE(locatesTo("198.18.0.12").empty());
    EXPECT_TRUE(prompter_.warnings.empty());

    // In the audit trail as the command line's locate puts it.
    for (const auto& [address, mac] :
         {std::pair{"198.18.0.11", "00:1A:2B:00:00:02"}, {"198.18.0.10", "00:1A:2B:00:00:01"}}) {
        const std::vector<std::string> expected{std::string(mac) + " locate on: Success",
                                                std::string(mac) + " locate off: Success"};
        const std::string ip = address;  // clang 14 cannot capture a structured binding
        EXPECT_TRUE(pumpUntil([&] { return audited(ip) == expected; }, 15000))
            << ::testing::PrintToString(audited(ip));
    }
    EXPECT_TRUE(audited("198.18.0.12").empty());
}

TEST_F(MenuCommandsTest, LocateOfAnUnreachableDeviceWarnsOnceAndStillSendsOffWhenClosed) {
    searchLoggedIn();
    selectAddresses({"198.18.0.10"});
    const DevicePtr device = manager_->findDevice("00:1A:2B:00:00:01");
    ASSERT_NE(device, nullptr);
    device->setIpAddress("198.18.0.99");  // nobody there: the connect fails
    bool stayedOpen = false;
    whenShown<gui::TLocateForm>([&](gui::TLocateForm* form) {
        EXPECT_TRUE(pumpUntil([&] { return !prompter_.warnings.empty(); }, 15000));
        // A while longer: the warning comes once, and the window waits for the user.
        pumpUntil([] { return false; }, 1500);
        stayedOpen = form->isVisible();
        // The device is back where it was: the "off" worker reaches it.
        device->setIpAddress("198.18.0.10");
        child<QPushButton>(form, "BitBtn1")->click();
    });
    menuItem({"&Device", "&Locate"})->trigger();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(prompter_.warnings,
              std::vector<std::string>{std::string(messageText(msg::kConnectionTimeout))});
    EXPECT_TRUE(pumpUntil(
        [&] { return !locatesTo("198.18.0.10").empty() && !locatesTo("198.18.0.10").back(); }, 15000));
    const std::vector<std::string> expected{
        "00:1A:2B:00:00:01 locate on: " + std::string(jobStatusText(JobStatus::Disconnect)),
        "00:1A:2B:00:00:01 locate off: Success"};
    EXPECT_TRUE(pumpUntil([&] { return audited("198.18.0.99") == expected; }, 15000))
        << ::testing::PrintToString(audited("198.18.0.99"));
}

TEST_F(MenuCommandsTest, TheOverviewFollowsTheAddressTheDeviceConfirmedAfterAssignIp) {
    searchLoggedIn();
    selectAddresses({"198.18.0.12"});
    const auto overviewShows = [this](const char* text) {
        for (const QLabel* label : app_->dynaForm().findChildren<QLabel*>()) {
            if (label->text() == text) return true;
        }
        return false;
    };
    app_->commands().refreshAction();
    ASSERT_TRUE(overviewShows("198.18.0.12"));
    whenShown<gui::TAssignIPForm>([](gui::TAssignIPForm* form) {
        child<gui::IpEdit>(form, "ipAddressEdit")->setText("198.18.0.40");
        child<QPushButton>(form, "BitBtn1")->click();
    });
    prompter_.answers = {false};  // no search afterwards
    menuItem({"&Device", "Assig&n IP"})->trigger();
    EXPECT_EQ(prompter_.informations, std::vector<std::string>{std::string(messageText(msg::kAssignIpOk))});
    EXPECT_TRUE(overviewShows("198.18.0.40"));
    EXPECT_FALSE(overviewShows("198.18.0.12"));
    EXPECT_TRUE(prompter_.warnings.empty());
}

TEST_F(MenuCommandsTest, AssignIpFromTheDeviceMenuSendsTheTypedSettings) {
    searchLoggedIn();
    selectAddresses({"198.18.0.12"});
    whenShown<gui::TAssignIPForm>([](gui::TAssignIPForm* form) {
        EXPECT_EQ(child<gui::IpEdit>(form, "ipAddressEdit")->address(), "198.18.0.12");
        child<gui::IpEdit>(form, "gatewayEdit")->setText("198.18.0.254");
        child<QPushButton>(form, "BitBtn1")->click();
    });
    menuItem({"&Device", "Assig&n IP"})->trigger();
    EXPECT_EQ(prompter_.informations, std::vector<std::string>{std::string(messageText(msg::kAssignIpOk))});
    bool gatewaySent = false;
    for (const Json::Value& line : net_->recordLines()) {
        if (line["device"].asString() != "198.18.0.12" || !line.isMember("set")) continue;
        // Each entry of "set" is an array whose third element is compared. Once a match is found
        // the flag stays true, whatever entries follow.
        for (const Json::Value& triple : line["set"])
            gatewaySent = gatewaySent || triple[2].asString() == "198.18.0.254";
    }
    EXPECT_TRUE(gatewaySent);
}

TEST_F(MenuCommandsTest, ExportFromTheDeviceMenuWritesEachSelectedDevicesConfiguration) {
    searchLoggedIn();
    selectAddresses({"198.18.0.10", "198.18.0.12"});
    const std::filesystem::path folder = dir_.path() / "out";
    std::filesystem::create_directory(folder);
    // The chooser is replaced so that no folder dialog opens. The folder is captured by value, so
    // the callback does not depend on this local variable.
    app_->commands().setFolderChooser([folder] { return QString::fromStdString(folder.string()); });
    bool finished = false;
    runWithAFile(finished);
    menuItem({"&Device", "Config", "&Export"})->trigger();
    EXPECT_TRUE(finished);
    // The file name is the MAC address with dashes for colons, followed by "-config.ini". The
    // device ending in 02 was not selected and must leave no file.
    EXPECT_TRUE(std::filesystem::exists(folder / "00-1A-2B-00-00-01-config.ini"));
    EXPECT_TRUE(std::filesystem::exists(folder / "00-1A-2B-00-00-03-config.ini"));
    EXPECT_FALSE(std::filesystem::exists(folder / "00-1A-2B-00-00-02-config.ini"));
    EXPECT_EQ(webAsked("/config.ini"), (std::vector<std::string>{"198.18.0.10", "198.18.0.12"}));
}

TEST_F(MenuCommandsTest, ImportFromTheDeviceMenuPostsTheChosenFileToEachSelectedDevice) {
    searchLoggedIn();
    selectAddresses({"198.18.0.11", "198.18.0.12"});
    const std::filesystem::path file = dir_.path() / "site.ini";
    std::ofstream(file) << "[wlan]\nssid=site-net\n";
    app_->commands().setFileChooser([file](const QString&) { return QString::fromStdString(file.string()); });
    bool finished = false;
    runWithAFile(finished);
    menuItem({"&Device", "Config", "&Import"})->trigger();
    EXPECT_TRUE(finished);
    EXPECT_EQ(webAsked("/forms/web_cfgImport"), (std::vector<std::string>{"198.18.0.11", "198.18.0.12"}));
    // The file itself went up, in the upload form's body.
    std::string hex;
    // The record holds bodies as hex text, so the searched string is encoded the same way, in
    // lower case: 's' is 0x73 and becomes "73", and "ssid" becomes "73736964". The cast to
    // unsigned char keeps the table index from going negative.
    for (const char c : std::string("ssid=site-net")) {
        static constexpr char kHex[] = "0123456789abcdef";
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 0xf];
    }
    int carrying = 0;
    for (const Json::Value& line : net_->recordLines()) {
        if (line["target"].asString() == "/forms/web_cfgImport" &&
            line["bodyHex"].asString().find(hex) != std::string::npos)
            ++carrying;
    }
    // Counts requests, not devices: one upload for each of the two selected devices. A repeated
    // upload would make it 3, which webAsked() would hide because it removes duplicates.
    EXPECT_EQ(carrying, 2);
}

TEST_F(MenuCommandsTest, UpgradeFromTheDeviceMenuSendsTheChosenFirmwareToTheSelectedDevice) {
    searchLoggedIn();
    selectAddresses({"198.18.0.11"});
    const std::filesystem::path firmware = dir_.path() / "fw.rom";
    std::ofstream(firmware) << "firmware image";
    whenShown<gui::TUploadForm>([&firmware](gui::TUploadForm* form) {
        // The path is put straight into the form, so no file dialog has to be operated.
        form->setChosenPath(QString::fromStdString(firmware.string()));
        child<QPushButton>(form, "BitBtn1")->click();
    });
    bool rebootOffered = false;
    whenShown<gui::TUpgradingForm>(
        [&](gui::TUpgradingForm* form) {
            auto* reboot = child<QPushButton>(form, "btnReboot");
            // The enabled button is the sign that the transfer is over. The result is kept for the
            // check after the trigger.
            rebootOffered = pumpUntil([reboot] { return reboot->isEnabled(); }, 60000);
            // The answer has to be in place before the click, because the click asks the question.
            prompter_.answers = {true};  // "Confirm to Reboot?"
            if (rebootOffered) {
                reboot->click();
            } else {
                // Without this the window would stay open after a failed transfer and the test
                // would hang in the trigger instead of failing.
                form->done(QDialog::Rejected);
            }
        },
        20000);
    // Closing the countdown skips the search after the reboot.
    whenShown<gui::TWaitRebootForm>([](gui::TWaitRebootForm* form) { form->reject(); }, 90000);
    menuItem({"&Device", "Up&grade"})->trigger();
    EXPECT_TRUE(rebootOffered);
    std::vector<std::string> sentTo;
    for (const Json::Value& line : net_->recordLines()) {
        if (!line.isMember("firmware")) continue;
        sentTo.push_back(line["device"].asString());
        // Compared with the size on disk, 14 bytes for "firmware image", so a truncated transfer
        // fails.
        EXPECT_EQ(line["firmware"]["size"].asUInt(), std::filesystem::file_size(firmware));
    }
    EXPECT_EQ(sentTo, std::vector<std::string>{"198.18.0.11"});
}

TEST_F(MenuCommandsTest, UpgradingWindowShowsTheTransferHandedOverBeforeTheFirstRound) {
    searchLoggedIn();
    const DevicePtr device = manager_->findDevice("00:1A:2B:00:00:02");
    ASSERT_NE(device, nullptr);
    const std::filesystem::path firmware = dir_.path() / "fw.rom";
    std::ofstream(firmware) << "firmware image";
    std::string problem;
    const auto file = FirmwareFile::check(firmware, problem);
    ASSERT_TRUE(file) << problem;
    UpgradeRollout::Options options;
    options.reboot = UpgradeRollout::Reboot::Chosen;
    gui::UpgradeRunner runner(*manager_, *file, {device}, options);
    gui::TUpgradingForm form(runner, prompter_);
    QTreeWidgetItem* row = child<QTreeWidget>(&form, "ListView")->topLevelItem(0);
    // The accepted start hands the transfer over at once, not at the job's next supervision round,
    // and the window follows it from the devices' reports.
    std::optional<UpgradeRollout::Cause> handedOverBy;
    QObject::connect(&runner, &gui::UpgradeRunner::rowsChanged, [&](const UpgradeRollout::Report& report) {
        if (!handedOverBy && report.rows.at(0).state >= UpgradeState::TransferStarted)
            handedOverBy = report.cause;
    });
    form.show();  // the start goes out
    const auto received = [&] {
        for (const Json::Value& line : net_->recordLines()) {
            if (line["device"].asString() == "198.18.0.11" && line.isMember("firmware"))
                return line["firmware"]["size"].asUInt();
        }
        return 0u;
    };
    EXPECT_TRUE(pumpUntil([&] { return row->text(5) == "Transmit: 100%"; }, 20000))
        << row->text(5).toStdString();
    EXPECT_TRUE(pumpUntil([&] { return received() == file->size; }, 10000));
    EXPECT_EQ(handedOverBy, UpgradeRollout::Cause::Change) << "the transfer waited for a round";
    prompter_.answers = {true};  // "Are you sure you want to cancel?"
    form.close();
}

}  // namespace
}  // namespace nimbrel::test

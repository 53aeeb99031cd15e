// The main window over devices that answered: list rows, command enabling, launches.

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/list/ListColumns.h"
#include "gui/DeviceCommandController.h"
#include "gui/DeviceListView.h"
#include "gui/DeviceTableModel.h"
#include "gui/DirectLaunch.h"
#include "gui/FolderMemory.h"
#include "gui/SearchController.h"
#include "gui/SortHeader.h"
#include "gui/TAppForm.h"
#include "gui/TCustomizeListForm.h"
#include "gui/TDynaForm.h"
#include "gui/TSearchingForm.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using gui::DeviceListView;
using gui::TAppForm;

// Devices are fed in as discovery answers, and the main window is then checked through its list,
// actions, status bar, prompts and exported files. Delivering alone does not fill the main list in
// these tests: updateListAction() brings the registry into it, and cells are read back after that.
// The window is built on the first use of window(), so what it should find at its start, such as a
// column file or stored options, is written before. Launches are recorded instead of run, and the
// prompter answers in place of a user.
class MainWindowTest : public GuiFixture {
  protected:
    explicit MainWindowTest(LoginMode mode = {false, true}) : GuiFixture(mode) {}

    // Built on the first call and kept for the rest of the test. The launcher stores each command
    // and returns true, so the window takes the launch as done while no browser or terminal
    // starts.
    TAppForm& window() {
        if (!app_) {
            app_ = std::make_unique<TAppForm>(context);
            app_->setRefreshOnSelect(false);
            app_->commands().setLauncher([this](const gui::LaunchCommand& command) {
                launched.push_back(command);
                return true;
            });
        }
        return *app_;
    }
    DeviceListView& list() { return window().deviceList(); }
    std::string cell(int row, int column) { return list().cellText(row, column).toStdString(); }
    // Replaces the selection with whole rows, numbered as the view shows them now, so the same
    // number means another device after a sort. An empty list leaves nothing selected.
    void select(std::initializer_list<int> rows) {
        list().clearSelection();
        for (const int row : rows) {
            list().selectionModel()->select(list().model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    bool enabled(const char* action) { return window().action(action)->isEnabled(); }

    // Declared before the window, so it is destroyed after it: the window's launcher writes into
    // this vector. The base fixture's session and context outlive both.
    std::vector<gui::LaunchCommand> launched;
    std::unique_ptr<TAppForm> app_;
};

TEST_F(MainWindowTest, RebuildNumbersRowsInMacOrderAndWarnsAboutSharedAddresses) {
    deliver("00:00:00:00:00:03", "10.0.0.5");
    deliver("00:00:00:00:00:01", "10.0.0.5");
    deliver("00:00:00:00:00:02", "10.0.0.7");
    window().updateListAction();
    ASSERT_EQ(list().rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(cell(row, 0), std::to_string(row + 1));
        EXPECT_EQ(cell(row, 3), "00:00:00:00:00:0" + std::to_string(row + 1));
    }
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{std::string(messageText(msg::kDuplicateIps))});

    // Headings have a size to click on only once the window is shown.
    window().show();
    clickHeading(*list().horizontalHeader(), 3);
    clickHeading(*list().horizontalHeader(), 3);  // descending by MAC
    EXPECT_EQ(cell(0, 3), "00:00:00:00:00:03");
    // A rebuild drops the sort made by the clicks: row 0 is number 1 and the lowest MAC address
    // again.
    window().updateListAction();
    EXPECT_EQ(cell(0, 0), "1");
    EXPECT_EQ(cell(0, 3), "00:00:00:00:00:01");
}

TEST_F(MainWindowTest, NoDevicesGiveOnlyTheCountRecord) {
    // An empty list has no shared addresses to warn of, but the count of 0 is still logged.
    window().updateListAction();
    EXPECT_TRUE(prompter.warnings.empty());
    std::string log;
    // The log is read as all files of its folder joined, so the test does not depend on how they
    // are named.
    for (const auto& file : std::filesystem::directory_iterator(manager->eventLog().folder())) {
        std::ifstream in(file.path());
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(log.find("Amount of Search Device: 0"), std::string::npos) << log;
}

TEST_F(MainWindowTest, WhatTheSearchDroppedOrMergedIsNotedInTheStatusBarAndTheEventLog) {
    // Two devices behind one MAC address, and an answer whose MAC text is no MAC address.
    deliver("00:00:00:00:00:01", "198.18.0.10");
    deliver("00:00:00:00:00:01", "198.18.0.11");
    deliver("00:00:00:00:00:02", "198.18.0.12");
    // The answer is well formed and gets through acceptAnswer(), or deliver() would record a
    // failure. It is the manager that drops it for its MAC text, so looking that text up
    // afterwards finds no device.
    EXPECT_EQ(deliver("../../etc/x", "198.18.0.13"), nullptr);
    window().updateListAction();
    // Four answers make two rows: two were merged under one MAC address and one was dropped.
    EXPECT_EQ(list().rowCount(), 2);
    const std::string clash =
        "MAC address 00:00:00:00:00:01 answered from 198.18.0.10 and 198.18.0.11: listed as one device";
    // The status bar joins both notes with "; ", the dropped answers first. In the event log each
    // is an INFO record of its own.
    EXPECT_EQ(window().statusBar()->currentMessage().toStdString(),
              "1 answer dropped: a MAC address or IP address that is not one; " + clash);
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(manager->eventLog().folder())) {
        std::ifstream in(file.path());
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(log.find("INFO:" + clash), std::string::npos) << log;
    EXPECT_NE(log.find("INFO:1 answer dropped"), std::string::npos) << log;
}

TEST_F(MainWindowTest, MultipleSsidCell) {
    const DevicePtr device = deliver("00:00:00:00:00:01", "198.18.0.10");
    InterfaceInfoParse answer;
    // The value holds two names parted by a line break. The cell shows the first and a marker in
    // place of the rest.
    answer.itemsInOrder.push_back({1, "SSID", "net-a\nnet-b"});
    device->storeInterfaceInfo(std::move(answer));
    // The order matters: the column file is written, the customize form takes it up in
    // initAction(), and only then are the list's columns set from it.
    ASSERT_TRUE(writeColumnList(dir.path() / "CLIST", {"IP address", "SSID"}));
    window().customizeListForm().initAction();
    window().updateDeviceCustomAction();
    // Two chosen columns and the row number in front make three, so SSID is column 2.
    ASSERT_EQ(list().columnCount(), 3);
    EXPECT_EQ(cell(0, 2), "net-a   *Multiple SSID enabled");
}

TEST_F(MainWindowTest, AColumnFileOfHalfAMillionCaptionsOpensTheWindowWithTheColumnsTheListTakes) {
    {
        std::ofstream out(dir.path() / "CLIST", std::ios::binary);
        // The caption stands twice in the file but once in the list: column 1 is "IP address" and
        // column 2 is already "Caption 0".
        out << "IP address\r\nIP address\r\n";
        for (int i = 0; i < 500000; ++i) out << "Caption " << i << "\r\n";
    }
    deliver("00:00:00:00:00:01", "198.18.0.10");
    window().show();
    // The limit counts the chosen columns, and the row number column comes on top of it.
    EXPECT_EQ(list().columnCount(), static_cast<int>(kMostListColumns) + 1);
    EXPECT_EQ(list().columnCaptions()[1], "IP address");
    EXPECT_EQ(list().columnCaptions()[2], "Caption 0");
    // Filling the list with devices must not bring back the columns beyond the limit.
    window().updateListAction();
    EXPECT_EQ(list().columnCount(), static_cast<int>(kMostListColumns) + 1);
    EXPECT_EQ(cell(0, 1), "198.18.0.10");
}

TEST_F(MainWindowTest, FileDialogsOpenInTheLastFolderChosenElseAtHome) {
    deliver("00:00:00:00:00:01", "198.18.0.10");
    window().updateListAction();
    const QString first = QString::fromStdString((dir.path() / "first").string());
    const QString second = QString::fromStdString((dir.path() / "second").string());
    QDir().mkpath(first);
    QDir().mkpath(second);
    std::string openedIn;
    // Has to be called before the action that opens the dialog, because a modal dialog blocks the
    // caller until it is closed. It notes the folder the dialog opened in before the name box is
    // changed, as that is what the test compares.
    const auto choose = [&openedIn](const QString& folder, const QString& file) {
        whenShown<QFileDialog>([&openedIn, folder, file](QFileDialog* dialog) {
            openedIn = dialog->directory().absolutePath().toStdString();
            // As typed into the name box, then "Save" or "Choose".
            child<QLineEdit>(dialog, "fileNameEdit")->setText(file.isEmpty() ? folder : folder + "/" + file);
            // done() is protected in QFileDialog but public in QDialog. It is virtual, so the file
            // dialog's own version still runs.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        });
    };
    choose(first, "list.csv");
    window().exportListAction();
    EXPECT_EQ(openedIn, QDir::homePath().toStdString());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "first" / "list.csv"));

    // The folder dialog of the exports, in a later run of the program.
    SettingsStore later(store.writableFile());
    choose(second, {});
    // The dialog opens in the folder of the last export and hands back the one chosen in it, which
    // is then the remembered one.
    EXPECT_EQ(gui::FolderMemory(later).folder(nullptr, "Select Folder").toStdString(), second.toStdString());
    EXPECT_EQ(openedIn, first.toStdString());

    choose(first, "list.json");
    // The window still works on its first store, yet it opens in the folder chosen through the
    // second.
    window().exportListAction();
    EXPECT_EQ(openedIn, second.toStdString());
    // A folder that is gone: home again.
    QDir(first).removeRecursively();
    choose(second, "again.csv");
    window().exportListAction();
    EXPECT_EQ(openedIn, QDir::homePath().toStdString());
}

TEST_F(MainWindowTest, ActionsFollowTheSelection) {
    // A delivered device starts out locked, so rows 0 and 1 are unlocked by hand and row 2 is left
    // as it came. Row 1 also differs in its flags, 3 instead of 1.
    deliver("00:00:00:00:00:01", "198.18.0.10", 1)->locked = false;
    deliver("00:00:00:00:00:02", "198.18.0.11", 3)->locked = false;
    deliver("00:00:00:00:00:03", "198.18.0.12", 1);  // locked
    window().updateListAction();
    struct Case {
        std::initializer_list<int> rows;
        bool upgrade, refresh, web, unlock, reboot;
    };
    // Row 0 decides on upgrade and reboot: {0, 1, 2} has both although row 2 is locked, while {1,
    // 2} has neither. Refresh and the web pages need a selection of exactly one row, and refresh
    // also needs it unlocked. Unlock is on for the locked row alone and off once row 1 is selected
    // with it.
    const Case cases[] = {
        {{}, false, false, false, false, false},      {{0}, true, true, true, false, true},
        {{2}, false, false, true, true, false},       {{0, 1}, true, false, false, false, true},
        {{0, 1, 2}, true, false, false, false, true}, {{1, 2}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        select(c.rows);
        EXPECT_EQ(enabled("UpgradeAction"), c.upgrade);
        // Assigning an address follows the same rule as upgrade, and Telnet the same as the web
        // pages, so each pair shares a column of the table.
        EXPECT_EQ(enabled("AssignIPAction"), c.upgrade);
        EXPECT_EQ(enabled("RefreshAction"), c.refresh);
        EXPECT_EQ(enabled("tbWebAction"), c.web);
        EXPECT_EQ(enabled("TelnetAction"), c.web);
        EXPECT_EQ(enabled("UnLockAction"), c.unlock);
        EXPECT_EQ(enabled("RebootDeviceAction"), c.reboot);
        // The options do not depend on the selection, not even on an empty one.
        EXPECT_TRUE(enabled("optAdvanced"));
    }
}

TEST_F(MainWindowTest, DoubleClickOpensTheWebPagesOfOneDeviceOnly) {
    deliver("00:00:00:00:00:01", "198.18.0.10");
    deliver("00:00:00:00:00:02", "198.18.0.11");
    window().updateListAction();
    select({0, 1});
    // The signal is emitted by hand. With two rows selected nothing may start, even though the
    // click names a single row.
    emit list().doubleClicked(list().model()->index(0, 1));
    EXPECT_TRUE(launched.empty());
    select({1});
    emit list().doubleClicked(list().model()->index(1, 1));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (gui::LaunchCommand{"xdg-open", {"http://198.18.0.11"}}));
    window().action("HttpsAction")->trigger();
    // The same address with another scheme. This choice is what the toolbar button repeats next.
    EXPECT_EQ(launched.back(), (gui::LaunchCommand{"xdg-open", {"https://198.18.0.11"}}));
    window().action("tbWebAction")->trigger();  // the toolbar button follows the last choice
    EXPECT_EQ(launched.back().arguments.front(), "https://198.18.0.11");
}

TEST_F(MainWindowTest, UnlockRefusesASelectionWithAnUnlockedDeviceAndRebootAsksFirst) {
    deliver("00:00:00:00:00:01", "198.18.0.10")->locked = false;
    deliver("00:00:00:00:00:02", "198.18.0.11");
    window().updateListAction();
    select({0, 1});
    // One unlocked device is enough to refuse the whole selection, with a single warning.
    window().commands().unlockAction();
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{std::string(messageText(msg::kAlreadyUnlocked))});
    window().commands().rebootDeviceAction();  // the recording prompter answers No
    EXPECT_EQ(prompter.questions, std::vector<std::string>{"Are you sure to reboot device(s)?"});
    // No job started: it would have opened the device's command connection.
    EXPECT_FALSE(manager->findDevice("00:00:00:00:00:01")->hasDeviceThread());
}

// The address becomes an argument of another program, so text that is not a dotted address must
// yield no command at all, for the browser and for Telnet alike.
TEST(DirectLaunch, OnlyDottedAddressesAreLaunched) {
    struct Case {
        const char* ip;
        const char* url;  // nullptr: refused
    };
    const Case cases[] = {
        {"198.18.0.10", "http://198.18.0.10"},
        {"198.18.0.10; rm -rf ~", nullptr},
        {"$(reboot)", nullptr},
        {"198.18.0.256", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto web = gui::webCommand(c.ip, false);
        const auto telnet = gui::telnetCommand(c.ip, "xterm");
        EXPECT_EQ(web.has_value(), c.url != nullptr) << c.ip;
        EXPECT_EQ(telnet.has_value(), c.url != nullptr) << c.ip;
        if (c.url) {
            EXPECT_EQ(web->arguments, std::vector<std::string>{c.url});
            // The address is an argument of its own behind "-e" and "telnet", not part of one
            // command line. The terminal's name is not among the arguments.
            EXPECT_EQ(telnet->arguments, (std::vector<std::string>{"-e", "telnet", c.ip}));
        }
    }
}

// The same window and helpers under the opposite login mode, {true, false} instead of {false,
// true}, so what differs from the tests above comes from the mode.
class SearchOnlyWindowTest : public MainWindowTest {
  protected:
    SearchOnlyWindowTest() : MainWindowTest(LoginMode{true, false}) {}
};

TEST_F(SearchOnlyWindowTest, NoUnlockNoOptionsNoInformationWindow) {
    deliver("00:00:00:00:00:01", "198.18.0.10");
    // Stored before the first window() call, so the window starts with the option set. The other
    // settings keep their defaults.
    store.storeSearchOptions([] {
        Settings s;
        s.searchOnStart = true;
        return s;
    }());
    window().show();
    // Whatever the start has queued runs here, so the information window would have had its chance
    // to open.
    QApplication::processEvents();
    EXPECT_FALSE(window().dynaForm().isVisible());
    window().updateListAction();
    select({0});
    // In the other mode a single locked device can be unlocked. Here the same selection leaves the
    // action off.
    EXPECT_FALSE(enabled("UnLockAction"));
    EXPECT_FALSE(enabled("optAdvanced"));
    EXPECT_FALSE(enabled("optUtility"));
    EXPECT_FALSE(enabled("RebootDeviceAction"));
    window().close();
}

TEST_F(MainWindowTest, ColumnsSortByValueAndTheFilterNarrowsWhatIsShownAndExported) {
    for (int i = 1; i <= 11; ++i) {
        // Six pairs of digits and five colons are 17 characters, and the terminating zero makes
        // 18. The eleventh address ends in 0B.
        char mac[18];
        std::snprintf(mac, sizeof mac, "00:00:00:00:00:%02X", i);
        deliver(mac, "10.0.0." + std::to_string(i * 10));
    }
    window().updateListAction();
    // Reads a column from top to bottom without the hidden rows, so it sees what the filter
    // leaves.
    const auto column = [this](int c) {
        std::vector<std::string> out;
        for (int r = 0; r < list().rowCount(); ++r) {
            if (!list().isRowHidden(r)) out.push_back(cell(r, c));
        }
        return out;
    };
    clickHeading(*list().horizontalHeader(), 2);
    clickHeading(*list().horizontalHeader(), 2);  // descending by address
    EXPECT_EQ(column(2), (std::vector<std::string>{"10.0.0.110", "10.0.0.100", "10.0.0.90", "10.0.0.80",
                                                   "10.0.0.70", "10.0.0.60", "10.0.0.50", "10.0.0.40",
                                                   "10.0.0.30", "10.0.0.20", "10.0.0.10"}));
    clickHeading(*list().horizontalHeader(), 0);
    // The row numbers sort as numbers too. As text, 10 and 11 would stand before 2.
    EXPECT_EQ(column(0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));

    select({1, 9});
    auto* filter = child<QLineEdit>(&window(), "edFilter");
    filter->setText("10.0.0.1");
    EXPECT_EQ(column(2), (std::vector<std::string>{"10.0.0.10", "10.0.0.100", "10.0.0.110"}));
    // The hidden selected row left the selection; the shown one stayed.
    ASSERT_EQ(list().selectedDevices().size(), 1u);
    EXPECT_EQ(list().selectedDevices().front()->currentIp(), "10.0.0.100");
    auto* status = child<QLabel>(&window(), "lblListStatus");
    EXPECT_EQ(status->text(), "3 of 11 devices shown, 0 logged in");
    ASSERT_TRUE(window().exportList(dir.path() / "shown.csv"));
    std::ifstream in(dir.path() / "shown.csv", std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 4) << written;
    EXPECT_EQ(written.find("10.0.0.20"), std::string::npos) << written;

    // Escape in the filter box empties it, and all eleven rows and the plain status text return.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(filter, &escape);
    EXPECT_TRUE(filter->text().isEmpty());
    EXPECT_EQ(column(0).size(), 11u);
    EXPECT_EQ(status->text(), "11 devices listed, 0 logged in");
    window().close();
}

TEST_F(MainWindowTest, AHeadingClickSortsAscendingUnderAnUpArrowAndTheNextClickReverses) {
    deliver("00:00:00:00:00:01", "10.0.0.30", 1, "ZR-30");
    deliver("00:00:00:00:00:02", "10.0.0.4", 1, "ZC-9");
    deliver("00:00:00:00:00:03", "10.0.0.100", 1, "ZA-100");
    window().updateListAction();
    window().show();
    // arrowOn() belongs to the program's own header class, so the list must really use it.
    auto* header = qobject_cast<gui::SortHeader*>(list().horizontalHeader());
    ASSERT_NE(header, nullptr);
    const auto column = [this](int c) {
        std::vector<std::string> out;
        for (int r = 0; r < list().rowCount(); ++r) out.push_back(cell(r, c));
        return out;
    };
    struct Case {
        int column;
        std::vector<std::string> ascending;
    };
    const Case cases[] = {
        {0, {"1", "2", "3"}},
        {1, {"ZA-100", "ZC-9", "ZR-30"}},
        {2, {"10.0.0.4", "10.0.0.30", "10.0.0.100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const std::vector<std::string> descending(c.ascending.rbegin(), c.ascending.rend());
        // Three clicks on one heading go up, down and up again. The next heading starts ascending
        // whatever the last one ended on.
        for (const bool up : {true, false, true}) {
            clickHeading(*header, c.column);
            EXPECT_EQ(column(c.column), up ? c.ascending : descending);
            EXPECT_EQ(header->sortIndicatorSection(), c.column);
            EXPECT_EQ(header->sortIndicatorOrder(), up ? Qt::AscendingOrder : Qt::DescendingOrder);
            // Checked apart from the sort order, because a plain QHeaderView gives its style
            // SortDown for an ascending sort.
            EXPECT_EQ(header->arrowOn(c.column),
                      up ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown);
        }
        // Only the sorted heading carries an arrow. Column 1 is looked at when 0 is sorted, and
        // column 0 otherwise.
        EXPECT_EQ(header->arrowOn(c.column == 0 ? 1 : 0), QStyleOptionHeader::None);
    }
}

TEST_F(MainWindowTest, StatusBarCountsTheListAndExportWritesItAsShown) {
    deliver("00:00:00:00:00:02", "10.0.0.7");
    deliver("00:00:00:00:00:01", "10.0.0.9");
    // Set before the list is filled, so the status text counts this device as logged in.
    deliver("00:00:00:00:00:03", "10.0.0.5")->loginState = LoginState::LoggedIn;
    window().updateListAction();
    auto* status = child<QLabel>(&window(), "lblListStatus");
    EXPECT_EQ(status->text(), "3 devices listed, 1 logged in");
    window().searches().waitForUdpStop();  // no search runs: it returns at once, as at the end of one
    window().enableFunction();
    // Only the start is compared, because the time of day follows it.
    EXPECT_TRUE(status->text().startsWith("3 devices listed, 1 logged in; last search ended at "))
        << status->text().toStdString();

    // Shown: IP address before MAC address, the model column hidden, sorted by IP address.
    QHeaderView* header = list().horizontalHeader();
    // moveSection() takes places on screen, while the other calls here take column numbers. The
    // address column moves to where the MAC column stands, which shifts the MAC column one place
    // to the left.
    header->moveSection(header->visualIndex(2), header->visualIndex(3));
    header->setSectionHidden(1, true);
    window().show();
    clickHeading(*header, 2);
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"list.csv", "No,Device MAC address,IP address,Subnet mask,Firmware version,Protocol version\r\n"},
        {"list.json", "[\n  {\n    \"Device MAC address\" : \"00:00:00:00:00:03\",\n"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(window().exportList(dir.path() / c.name)) << c.name;
        std::ifstream in(dir.path() / c.name, std::ios::binary);
        const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(written.starts_with(c.expected)) << written;
        const auto first = written.find("10.0.0.5");
        const auto second = written.find("10.0.0.7");
        const auto third = written.find("10.0.0.9");
        EXPECT_TRUE(first < second && second < third) << written;
    }
    EXPECT_TRUE(prompter.warnings.empty());
    // The export does not create the missing folder: it returns false and warns with the full
    // path.
    EXPECT_FALSE(window().exportList(dir.path() / "missing" / "list.csv"));
    EXPECT_EQ(prompter.warnings.back(),
              "The list could not be written to " + (dir.path() / "missing" / "list.csv").string() + ".");
}

TEST_F(MainWindowTest, TheListTakesNewDevicesInPlaceAndRepaintsOnlyTheCellsThatChanged) {
    deliver("00:00:00:00:00:01", "10.0.0.1");
    const DevicePtr third = deliver("00:00:00:00:00:03", "10.0.0.3");
    window().updateListAction();
    // Row 1 is the device ending in 03, which the later arrival pushes down to row 2.
    select({1});
    int resets = 0;
    std::vector<std::pair<int, int>> inserted;  // first and last row
    std::vector<std::pair<QModelIndex, QModelIndex>> changed;
    QAbstractItemModel& devices = list().devices();
    // The counters sit on the list's device model. A reset would mean a rebuild, which loses the
    // selection and repaints everything.
    QObject::connect(&devices, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&devices, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    QObject::connect(&devices, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) { changed.emplace_back(from, to); });

    // A device that answers later goes to its place in registry order; the selection stays on its
    // device and the rows after it are numbered again.
    deliver("00:00:00:00:00:02", "10.0.0.2");
    window().updateListAction();
    EXPECT_EQ(resets, 0);
    // One insertion of one row, at row 1, between the devices ending in 01 and 03.
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{1, 1}}));
    ASSERT_EQ(list().rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(cell(row, 0), std::to_string(row + 1));
        EXPECT_EQ(cell(row, 3), "00:00:00:00:00:0" + std::to_string(row + 1));
    }
    ASSERT_EQ(list().selectedDevices().size(), 1u);
    EXPECT_EQ(list().selectedDevices().front(), third);

    // A record's change reaches the list as one queued signal: its one changed cell, nothing else.
    const auto captions = list().columnCaptions();
    // Found by its caption, so the check holds wherever the column stands.
    const int ip =
        static_cast<int>(std::find(captions.begin(), captions.end(), "IP address") - captions.begin());
    // The insertion also reported changes, as the row after it got a new number. They must not be
    // counted below.
    changed.clear();
    third->takeConfirmedAddress("10.0.0.33");
    EXPECT_TRUE(pumpUntil([&] { return !changed.empty(); }, 5000));
    // One more round of events, so that a second signal still waiting would be counted too.
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.size(), 1u);
    // First and last index are the same cell, so exactly one is repainted: the address in row 2.
    EXPECT_EQ(changed[0].first, devices.index(2, ip));
    EXPECT_EQ(changed[0].second, devices.index(2, ip));
    EXPECT_EQ(cell(2, ip), "10.0.0.33");
    EXPECT_EQ(resets, 0);
}

TEST_F(MainWindowTest, SearchWindowAddsTheRowsOfNewAnswersAtEachTickWithoutRebuilding) {
    gui::TSearchingForm searching(*manager);
    searching.show();
    deliver("00:00:00:00:00:01", "10.0.0.1");
    deliver("00:00:00:00:00:03", "10.0.0.3");
    // The tick is called by hand, so the test need not wait for a timer.
    searching.tick();
    QAbstractItemModel* found = child<QTableView>(&searching, "ListView")->model();
    ASSERT_EQ(found->rowCount(), 2);
    int resets = 0;
    std::vector<int> inserted;
    QObject::connect(found, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(found, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int) { inserted.push_back(first); });
    deliver("00:00:00:00:00:02", "10.0.0.2");
    searching.tick();
    EXPECT_EQ(resets, 0);
    // The new answer goes in between the two rows already there, and the row after it is
    // renumbered from 2 to 3.
    EXPECT_EQ(inserted, std::vector<int>{1});
    ASSERT_EQ(found->rowCount(), 3);
    EXPECT_EQ(found->index(1, 3).data().toString(), "00:00:00:00:00:02");
    EXPECT_EQ(found->index(2, 0).data().toString(), "3");
}

TEST_F(MainWindowTest, FileMenuOffersTheExport) {
    std::vector<std::string> entries;
    // The first menu of the bar is taken as the File menu, and the export has to be its first
    // entry. The ampersand in the text marks the shortcut letter.
    for (QAction* a : window().menuBar()->actions().front()->menu()->actions())
        entries.push_back(a->text().toStdString());
    EXPECT_EQ(entries.front(), "&Export List...");
}

TEST_F(MainWindowTest, OpensWideEnoughForEveryShownColumnAndToolsOffersTheEventLog) {
    window().show();
    QCoreApplication::processEvents();
    // length() is the width of all shown columns together. They fit the view, or the window
    // already takes the whole width of the screen and cannot grow.
    const int columns = list().horizontalHeader()->length();
    const int screen = window().screen()->availableGeometry().width();
    EXPECT_TRUE(columns <= list().viewport()->width() || window().width() >= screen)
        << "columns " << columns << " in " << list().viewport()->width() << ", window " << window().width()
        << " of " << screen;

    std::vector<std::string> tools;
    for (QAction* a : window().menuBar()->actions()) {
        // The menu is found by its text, ampersand included, and not by its place in the bar.
        if (a->text() != "&Tools") continue;
        for (QAction* entry : a->menu()->actions()) tools.push_back(entry->text().toStdString());
    }
    EXPECT_NE(std::find(tools.begin(), tools.end(), "Event Log..."), tools.end());
}

TEST_F(MainWindowTest, TheNextStartOpensWhereTheWindowWasClosed) {
    window().show();
    QCoreApplication::processEvents();
    window().setGeometry(30, 40, 700, 500);
    // The new geometry is worked through before the close, which is when the place is stored.
    QCoreApplication::processEvents();
    window().close();
    const auto stored = context.store.readWindowPlace();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (WindowPlace{30, 40, 700, 500}));
    // Built directly, because window() would hand back the closed one. It shares the context and
    // so reads the place from the same store.
    TAppForm next(context);
    next.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(next.geometry(), QRect(30, 40, 700, 500)) << "taken as it was, not widened again";
    next.close();
}

}  // namespace
}  // namespace nimbrel::test

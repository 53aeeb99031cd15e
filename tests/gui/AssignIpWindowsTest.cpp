// The "Assign IP" windows offscreen: which window the selection opens, the multi-device grid's
// rules, and the per-interface dialog over a hand-written network document.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "engine/Messages.h"
#include "engine/device/ZrnDevice.h"
#include "engine/jobs/JobStatus.h"
#include "gui/DeviceCommandController.h"
#include "gui/DeviceListView.h"
#include "gui/TAppForm.h"
#include "gui/TAssignIPForm.h"
#include "gui/TAssignIpDynamicUi.h"
#include "gui/TDynamicMultiAssignIPForm.h"
#include "gui/TJobForm.h"
#include "support/EditIdentity.h"
#include "support/FakeDevice.h"
#include "support/ScriptedTransport.h"
#include "tests/gui/GuiFixture.h"

namespace nimbrel::test {
namespace {

using Multi = gui::TDynamicMultiAssignIPForm;

// Mode 1 ("Client Router") has LAN (idx 0) and WAN (idx 1); WLAN exists only in mode 0. LAN offers
// address, mask and primary DNS; WAN offers address, mask, gateway and DHCP (on); no interface
// offers a secondary DNS server.
constexpr const char* kDocument = R"({
  "success": true, "currentopMode": 1,
  "opMode": [{"key": "ap", "value": "Access Point", "idx": 0},
             {"key": "router", "value": "Client Router", "idx": 1}],
  "ifInfo": [{"ifName": "br0", "LabelName": "LAN", "idx": 0, "opMode": [0, 1]},
             {"ifName": "wlan0", "LabelName": "WLAN", "idx": 2, "opMode": [0]},
             {"ifName": "eth1", "LabelName": "WAN", "idx": 1, "opMode": [1]}],
  "uiInfo": {
    "ipAddress": {"config": [
      {"section": "lan", "item": "ipaddr", "value": "198.18.5.10", "label": "LAN IP address", "supportIf": [0], "opMode": [0, 1]},
      {"section": "wan", "item": "ipaddr", "value": "198.18.6.10", "label": "", "supportIf": [1], "opMode": [1]}]},
    "netmask": {"config": [
      {"section": "net", "item": "mask", "value": "255.255.255.0", "supportIf": [0, 1], "opMode": [1]}]},
    "gateway": {"config": [
      {"section": "wan", "item": "gw", "value": "198.18.6.1", "label": "WAN gateway", "supportIf": [1], "opMode": [1]}]},
    "primaryDns": {"config": [
      {"section": "lan", "item": "dns", "value": "198.18.5.2", "supportIf": [0], "opMode": [1]}]},
    "dhcp": {"config": [
      {"section": "wan", "item": "proto", "value": "ENABLE", "supportIf": [1], "opMode": [1]}]}
  }})";

// Shared base of the window tests. The devices come from the fixture's deliver(), and the helpers
// add what these windows read besides: a network document on the device's record and the addresses
// of this computer's own adapters.
class AssignIpWindowsTest : public GuiFixture {
  protected:
    /// A device that describes its interfaces, with its network document already fetched.
    DevicePtr described(const std::string& mac, const std::string& ip, const std::string& interfaceName,
                        const std::string& document = kDocument) {
        // The plain devices of the choice test are delivered with 0x1; the describing ones made
        // here carry 0x3, which is what sets the two kinds apart in these tests.
        const DevicePtr device = deliver(mac, ip, 0x3);
        // The name picks the entry of the document that the multi-device grid works on: "eth1"
        // gives the WAN row, while an empty name matches no entry and leaves the address cells
        // blank.
        editIdentity(*device, [&](DeviceIdentity& id) { id.interfaceName = interfaceName; });
        // Storing the text lets a dialog built directly on the device load without a web server.
        // It does not spare the main window its own fetch: with the documents refused, the choice
        // test gets a load failure although the text is stored.
        device->updateWebRecord([&](WebRecord& record) { record.runningNetworkInfoText = document; });
        return device;
    }

    /// This computer's own addresses, as its adapters report them.
    void ownAddresses(std::initializer_list<const char*> addresses) {
        // The addresses go on a single adapter with a /24 mask, and the assignment below replaces
        // the whole adapter list, so a second call would not add to the first. The refresh comes
        // last because the manager has to take in the new list before a window compares addresses
        // with it.
        AdapterInfo adapter;
        adapter.name = "eth0";
        for (const char* a : addresses) adapter.addresses.push_back({ip(a), ip("255.255.255.0")});
        network->adapterList = std::vector<AdapterInfo>{adapter};
        manager->refreshAdapters();
    }

    static QString cell(Multi& form, int row, int column) {
        const QTableWidgetItem* item = child<QTableWidget>(&form, "sgIP")->item(row, column);
        return item ? item->text() : QString("<none>");
    }
};

// --- The main window's choice -------------------------------------------------------------------

enum class Opens { Nothing, Single, PerInterface, Multi };

// Drives the real main window: a test delivers devices, updates the list, selects rows and calls
// trigger(), which plays the user's part for the modal windows that open.
class AssignIpChoiceTest : public AssignIpWindowsTest {
  protected:
    gui::TAppForm& window() {
        // Built on first use, so a test can deliver its devices before the window exists. Later
        // calls return the same window, with its list and selection kept.
        if (!app_) {
            app_ = std::make_unique<gui::TAppForm>(context);
            app_->setRefreshOnSelect(false);
        }
        return *app_;
    }

    /// The web side of the described devices: their network documents, or a refusal of them.
    void serveDocuments(bool serve) {
        // The flag is captured by value because the transport lives on inside the window's web
        // services after this function has returned.
        auto owned = std::make_unique<ScriptedTransport>([serve](const SeenRequest& seen) {
            // Cuts the query off before the path is compared. Without a '?' find() gives npos, and
            // substr(0, npos) keeps the whole path.
            const std::string path = seen.request.path.substr(0, seen.request.path.find('?'));
            if (path == "/webNonce") return ScriptedAnswer(200, "0123456789abcdef");
            if (path.starts_with("/restful/"))
                return serve ? ScriptedAnswer(200, kDocument) : ScriptedAnswer(404, "");
            // Other paths get a plain 200 page even when documents are refused, so the 404 on
            // /restful/ is the one refusal in the exchange and a failure can be put down to the
            // document.
            return ScriptedAnswer(200, "page");
        });
        // Replaces the web services of the window that already exists, so one window can go
        // through cases with and without documents.
        window().commands().setWebServices(std::make_unique<WebServices>(Settings{}, std::move(owned)));
    }

    void select(const std::vector<int>& rows) {
        auto& list = window().deviceList();
        // The calls below use Select without Clear, so each row is added to those before it.
        // Clearing first keeps the previous case's rows out, and an empty list leaves nothing
        // selected.
        list.clearSelection();
        for (const int row : rows) {
            list.selectionModel()->select(list.model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    /// Runs "Assign IP" and names the window it opened (closing it at once).
    Opens trigger() {
        // Stays Nothing unless one of the three assign windows becomes the active modal one. Job
        // windows do not count as opened.
        auto opened = std::make_shared<Opens>(Opens::Nothing);
        // A repeating timer, because one run may show two windows in turn: the job window that
        // fetches documents, then the assign window. It fires inside the event loops that those
        // modal windows run.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [opened] {
            // Null while no modal window is up. qobject_cast passes null through, so such a tick
            // does nothing and the next one looks again.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* jobs = qobject_cast<gui::TJobForm*>(modal)) {
                // A job that failed keeps its window open until the user closes it.
                if (!jobs->job().finished()) return;
                jobs->tick();  // closes the window when every device succeeded
                // Still visible after tick() means that some device failed. Nobody is there to
                // close the window, so without this reject the action would never return.
                if (jobs->isVisible()) jobs->reject();
                return;
            }
            if (qobject_cast<gui::TAssignIPForm*>(modal)) *opened = Opens::Single;
            if (qobject_cast<gui::TAssignIpDynamicUi*>(modal)) *opened = Opens::PerInterface;
            if (qobject_cast<Multi*>(modal)) *opened = Opens::Multi;
            // Ends the dialog's own event loop, which lets assignIpAction() return. A dialog of
            // another type is closed too, and the result then stays Nothing.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
        // Must run before the action is called: the action does not return while a modal window is
        // open, and this timer is what closes it.
        timer->start(10);
        // Called directly: the enabling rule of the menu is not what is tested here.
        window().commands().assignIpAction();
        // Deleting the timer also drops its connection, so no later tick can close a window that
        // belongs to the next case.
        delete timer;
        return *opened;
    }

    // Empty until window() is first called.
    std::unique_ptr<gui::TAppForm> app_;
};

// The cases share one window and three devices, and name the devices by list row: rows 0 and 2 are
// plain, row 1 describes its interfaces. A refused document stops the action for one device as
// well as for several, but the "failed" warning is expected for the single device alone.
TEST_F(AssignIpChoiceTest, TheSelectionDecidesTheWindow) {
    deliver("00:00:00:00:00:01", "198.18.0.11", 0x1);
    described("00:00:00:00:00:02", "198.18.0.12", "br0");
    deliver("00:00:00:00:00:03", "198.18.0.13", 0x1);
    window().updateListAction();
    // The row numbers in the cases are meaningful only if the list shows all three devices, so the
    // test stops here otherwise.
    ASSERT_EQ(window().deviceList().rowCount(), 3);
    const std::string loadFailed = "Load network information failed!!";
    struct Case {
        const char* name;
        std::vector<int> rows;
        bool documentsServed;
        Opens opens;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"nothing selected", {}, true, Opens::Nothing, {}},
        {"one plain device", {0}, true, Opens::Single, {}},
        {"one describing device", {1}, true, Opens::PerInterface, {}},
        {"one describing device, documents refused", {1}, false, Opens::Nothing, {loadFailed}},
        {"two plain devices, no document needed", {0, 2}, false, Opens::Multi, {}},
        {"three devices, one describing", {0, 1, 2}, true, Opens::Multi, {}},
        {"three devices, the document refused", {0, 1, 2}, false, Opens::Nothing, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.warnings.clear();
        // Comes before trigger(), since the action fetches the documents while it runs.
        serveDocuments(c.documentsServed);
        select(c.rows);
        EXPECT_EQ(trigger(), c.opens);
        EXPECT_EQ(prompter.warnings, c.warnings);
    }
}

TEST_F(AssignIpChoiceTest, ARowWhoseDeviceIsGoneIsRefused) {
    deliver("00:00:00:00:00:01", "198.18.0.11", 0x1);
    window().updateListAction();
    // The list is deliberately not updated after this, so the selection below still finds row 0
    // and the action meets a row that leads to no device.
    manager->clearBroadcastRegistry();  // the row stays, its record is gone
    select({0});
    EXPECT_EQ(trigger(), Opens::Nothing);
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{"Please choose one device!!"});
}

// --- The single-device dialog -------------------------------------------------------------------

TEST_F(AssignIpWindowsTest, SingleDialogFillsFromTheRecordAndFallsBackToTheReportedValues) {
    const DevicePtr device = deliver("00:00:00:00:00:01", "198.18.0.11");
    // With the gateway gone from the record, the field can be filled only from the reported
    // values. The address stays in the record and is shown unchanged in every case.
    editIdentity(*device, [](DeviceIdentity& id) { id.gateway.clear(); });
    struct Case {
        const char* name;
        std::vector<ValueItem> values;
        const char* shown;  // ipConfig
        bool addressEditsEnabled;
        const char* gateway;
    };
    const Case cases[] = {
        {"no values: static", {}, "Static", true, ""},
        {"gateway and DHCP reported",
         {{"netDev1", "ipv4GateWay", "198.18.0.254", {}}, {"netDev1", "dhcp", "ENABLE", {}}},
         "DHCP",
         false,
         "198.18.0.254"},
        {"DHCP off", {{"netDev1", "dhcp", "DISABLE", {}}}, "Static", true, "198.18.0.254"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->storeValues(c.values);
        // A new dialog for each case, so what is shown comes from the device and not from edits
        // left by the case before.
        gui::TAssignIPForm form(*manager, prompter, device);
        form.fill();
        EXPECT_EQ(child<QLineEdit>(&form, "ipAddressEdit")->text(), "198.18.0.11");
        EXPECT_EQ(child<QLineEdit>(&form, "gatewayEdit")->text(), c.gateway);
        EXPECT_EQ(child<QComboBox>(&form, "ipConfig")->currentText(), c.shown);
        for (const char* name : {"ipAddressEdit", "subnetMaskEdit", "gatewayEdit"})
            EXPECT_EQ(child<QLineEdit>(&form, name)->isEnabled(), c.addressEditsEnabled) << name;
        // DNS stays editable under DHCP here, unlike the address, mask and gateway.
        EXPECT_TRUE(child<QLineEdit>(&form, "dns1Edit")->isEnabled());
    }
}

// --- The per-interface dialog -------------------------------------------------------------------

TEST_F(AssignIpWindowsTest, PerInterfaceDialogShowsOnlyWhatTheInterfaceOffers) {
    const DevicePtr device = described("00:00:00:00:00:02", "198.18.5.10", "br0");
    gui::TAssignIpDynamicUi form(*manager, prompter, device);
    ASSERT_TRUE(form.load());
    EXPECT_EQ(child<QLabel>(&form, "lblopmodeText")->text(), "Client Router");
    auto* interfaces = child<QComboBox>(&form, "cbbInterface");
    ASSERT_EQ(interfaces->count(), 2);  // WLAN is not in the current mode
    EXPECT_EQ(interfaces->itemText(0), "LAN");
    EXPECT_EQ(interfaces->itemText(1), "WAN");

    struct Edit {
        const char* name;
        bool enabled;
        const char* text;
    };
    // "interface" is the position in the combo box, not the document's idx. The two agree here
    // because WLAN (idx 2) is filtered out, leaving LAN at 0 and WAN at 1.
    struct Case {
        int interface;
        bool dhcpOffered;
        const char* ipConfig;
        const char* addressLabel;
        const char* gatewayLabel;
        std::vector<Edit> edits;
    };
    // On LAN the gateway and second DNS fields are disabled and empty because no item supports idx
    // 0, and the gateway label falls back to its default wording. The mask item lists both 0 and
    // 1, so both interfaces show 255.255.255.0.
    const Case cases[] = {
        {0,
         false,
         "Static",
         "LAN IP address",
         "Gateway",
         {{"ipAddressEdit", true, "198.18.5.10"},
          {"subnetMaskEdit", true, "255.255.255.0"},
          {"gatewayEdit", false, ""},
          {"dns1Edit", true, "198.18.5.2"},
          {"dns2Edit", false, ""}}},
        // DHCP is on: the address, mask and gateway keep their values but cannot be edited.
        {1,
         true,
         "DHCP",
         "IP address",  // the WAN item has no label of its own
         "WAN gateway",
         {{"ipAddressEdit", false, "198.18.6.10"},
          {"subnetMaskEdit", false, "255.255.255.0"},
          {"gatewayEdit", false, "198.18.6.1"},
          {"dns1Edit", false, ""},
          {"dns2Edit", false, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interface);
        interfaces->setCurrentIndex(c.interface);
        // QComboBox emits activated() for a user's choice and not for setCurrentIndex(), so the
        // test sends the signal itself. The same pair of calls appears wherever a test picks an
        // entry of this dialog.
        emit interfaces->activated(c.interface);
        EXPECT_EQ(child<QComboBox>(&form, "ipConfig")->isEnabled(), c.dhcpOffered);
        EXPECT_EQ(child<QComboBox>(&form, "ipConfig")->currentText(), c.ipConfig);
        EXPECT_EQ(child<QLabel>(&form, "lblIP")->text(), c.addressLabel);
        EXPECT_EQ(child<QLabel>(&form, "lblGateway")->text(), c.gatewayLabel);
        for (const Edit& e : c.edits) {
            EXPECT_EQ(child<QLineEdit>(&form, e.name)->isEnabled(), e.enabled) << e.name;
            EXPECT_EQ(child<QLineEdit>(&form, e.name)->text(), e.text) << e.name;
        }
    }

    // Choosing "Static" on WAN frees its address edits again.
    auto* ipConfig = child<QComboBox>(&form, "ipConfig");
    // Entry 0 is DHCP and entry 1 is static.
    ipConfig->setCurrentIndex(1);
    emit ipConfig->activated(1);
    EXPECT_TRUE(child<QLineEdit>(&form, "ipAddressEdit")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(&form, "gatewayEdit")->isEnabled());
    // Static does not free what the interface lacks: WAN has no primary DNS item, so this field
    // stays disabled.
    EXPECT_FALSE(child<QLineEdit>(&form, "dns1Edit")->isEnabled());
    EXPECT_EQ(form.selectedInterface(), 1);
}

TEST_F(AssignIpWindowsTest, PerInterfaceDialogRefusesThisComputersOwnAddress) {
    ownAddresses({"198.18.5.77"});
    const DevicePtr device = described("00:00:00:00:00:02", "198.18.5.10", "br0");
    gui::TAssignIpDynamicUi form(*manager, prompter, device);
    // load() is not called here; showing the form is enough to fill it from the stored document.
    form.show();
    child<QLineEdit>(&form, "ipAddressEdit")->setText("198.18.5.77");
    child<QPushButton>(&form, "btn1")->click();
    // The bare message is expected. The multi-device window adds a line that names the row and the
    // address, which this dialog has no need of.
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{std::string(messageText(msg::kDuplicateIps))});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // no "Processing" window: nothing was sent
}

// Two ways to end up with no interface to choose. A document that reports failure makes load()
// return false with a warning; one whose interfaces all belong to other modes (current mode 3, LAN
// only in mode 1) loads quietly. OK is disabled in both.
TEST_F(AssignIpWindowsTest, PerInterfaceDialogWithoutAUsableModel) {
    struct Case {
        const char* name;
        const char* document;
        bool loads;
        std::vector<std::string> warnings;
        bool okEnabled;
    };
    const Case cases[] = {
        {"refused document",
         R"({"success": false})",
         false,
         {"Load network configuration from device failed.\n[Firmware retrun failed]"},
         false},
        {"no interface in the current mode",
         R"({"success": true, "currentopMode": 3, "ifInfo": [{"ifName": "br0", "LabelName": "LAN", "idx": 0, "opMode": [1]}]})",
         true,
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.warnings.clear();
        const DevicePtr device = described("00:00:00:00:00:09", "198.18.5.10", "br0", c.document);
        gui::TAssignIpDynamicUi form(*manager, prompter, device);
        EXPECT_EQ(form.load(), c.loads);
        EXPECT_EQ(prompter.warnings, c.warnings);
        EXPECT_EQ(child<QPushButton>(&form, "btn1")->isEnabled(), c.okEnabled);
        EXPECT_EQ(child<QComboBox>(&form, "cbbInterface")->count(), 0);
        if (c.loads) {
            // isHidden() and not isVisible(): the form is never shown, so isVisible() would be
            // false for the label whatever the dialog did with it.
            EXPECT_FALSE(child<QLabel>(&form, "lblNoInterface")->isHidden());
        }
        // Both cases deliver the same MAC address, so the registry is emptied to let the next one
        // start from a fresh record.
        manager->clearBroadcastRegistry();
    }
}

// --- The multi-device window --------------------------------------------------------------------

class MultiAssignTest : public AssignIpWindowsTest {
  protected:
    // The MAC address and the IP address end in the same number, counting from 10: the second
    // device is 00:00:00:00:00:11 at 198.18.0.11. The count must stay at 90 or below, or the MAC
    // address gets a three-digit last part.
    Devices plainDevices(int count) {
        Devices devices;
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(10 + i);
            devices.push_back(deliver("00:00:00:00:00:" + n, "198.18.0." + n));
        }
        return devices;
    }

    // Reads one column from top to bottom, so a test can compare a whole column at once.
    static std::vector<QString> column(Multi& form, int c) {
        std::vector<QString> texts;
        for (int r = 0; r < child<QTableWidget>(&form, "sgIP")->rowCount(); ++r)
            texts.push_back(cell(form, r, c));
        return texts;
    }
};

// Five entries go in and three rows come out: the null entry and the device with the refused
// document are dropped, and the numbering closes the gap, so the device ending in :22 is row 3.
TEST_F(MultiAssignTest, GridHeadersWidthsAndRows) {
    Devices rows = plainDevices(1);
    rows.push_back(nullptr);  // a list row without a record
    rows.push_back(described("00:00:00:00:00:20", "198.18.5.10", "eth1"));
    rows.push_back(described("00:00:00:00:00:21", "198.18.5.11", "br0", R"({"success": false})"));
    rows.push_back(described("00:00:00:00:00:22", "198.18.5.12", ""));
    Multi form(*manager, *events, prompter, rows);
    auto* grid = child<QTableWidget>(&form, "sgIP");
    const char* headers[] = {"No",          "Target Interface", "MAC address",        "IP address",
                             "Subnet mask", "Gateway",          "Primary DNS Server", "Secondary DNS Server"};
    const int widths[] = {70, 100, 120, 120, 120, 110, 110, 120};
    for (int c = 0; c < Multi::kColumns; ++c) {
        // The heading's size hint depends on the platform's font, so the expected width is worked
        // out at run time: a heading that needs 135 pixels in a column designed for 120 gives 135.
        EXPECT_EQ(grid->horizontalHeaderItem(c)->text(), headers[c]);
        // The designed width, or the heading's own where that is wider.
        EXPECT_EQ(grid->columnWidth(c), std::max(widths[c], grid->horizontalHeader()->sectionSizeHint(c)));
    }
    // The device whose document was refused gets no row, and no empty row stands in for it.
    ASSERT_EQ(grid->rowCount(), 3);
    const std::vector<std::vector<QString>> expected = {
        {"1", "Bridge", "00:00:00:00:00:10", "198.18.0.10", "255.255.255.0", "198.18.0.1", "198.18.0.2",
         "198.18.0.3"},
        {"2", "WAN", "00:00:00:00:00:20", "198.18.6.10", "255.255.255.0", "198.18.6.1", "", ""},
        {"3", "Bridge", "00:00:00:00:00:22", "", "", "", "", ""},
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < Multi::kColumns; ++c) {
            EXPECT_EQ(cell(form, r, c), expected[r][c]) << r << "," << c;
            // The number, the interface and the MAC address identify the row and are read-only.
            // The cells to their right can be edited, blank ones included.
            EXPECT_EQ((grid->item(r, c)->flags() & Qt::ItemIsEditable) != 0, c > Multi::kMac)
                << r << "," << c;
        }
    }
}

TEST_F(MultiAssignTest, GeneratingAddresses) {
    ownAddresses({"198.18.0.6"});
    struct Case {
        const char* name;
        int rows;
        const char* start;
        bool same;
        std::vector<QString> addresses;  // empty: the column is unchanged
        std::vector<std::string> warnings;
    };
    // From .250, five rows end exactly at .254; a sixth would need .255, so the request is refused
    // as a whole and no cell changes. From .5, this computer's .6 is passed over, giving .5, .7,
    // .8. With one address for all rows neither rule applies, and even .255 is written.
    const Case cases[] = {
        {"five rows up to .254",
         5,
         "198.18.1.250",
         false,
         {"198.18.1.250", "198.18.1.251", "198.18.1.252", "198.18.1.253", "198.18.1.254"},
         {}},
        {"six rows past .254", 6, "198.18.1.250", false, {}, {"IPs are not enough."}},
        {"this computer's address is skipped",
         3,
         "198.18.0.5",
         false,
         {"198.18.0.5", "198.18.0.7", "198.18.0.8"},
         {}},
        {"no start address", 2, "0.0.0.0", false, {}, {"IP is invalid."}},
        {"the same for all, unchecked",
         3,
         "198.18.1.255",
         true,
         {"198.18.1.255", "198.18.1.255", "198.18.1.255"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.warnings.clear();
        // Each case delivers devices with the same MAC addresses again, so the old records have to
        // go first.
        manager->clearBroadcastRegistry();
        Multi form(*manager, *events, prompter, plainDevices(c.rows));
        // Taken before the click, so a refused request can be shown to have left the addresses
        // alone.
        const auto before = column(form, Multi::kIp);
        child<QLineEdit>(&form, "edIPStart")->setText(c.start);
        child<QCheckBox>(&form, "chkGenerateSameIP")->setChecked(c.same);
        child<QPushButton>(&form, "btnAssignIps")->click();
        EXPECT_EQ(column(form, Multi::kIp), c.addresses.empty() ? before : c.addresses);
        EXPECT_EQ(prompter.warnings, c.warnings);
    }
}

TEST_F(MultiAssignTest, FillingAColumnAndSwitchingToDhcp) {
    Multi form(*manager, *events, prompter, plainDevices(3));
    auto* choice = child<QComboBox>(&form, "cbbMultiAssign");
    EXPECT_EQ(choice->currentText(), "Subnet mask");
    for (int index = 0; index < 4; ++index) {
        choice->setCurrentIndex(index);
        const QString value = QString("198.18.9.%1").arg(index);
        child<QLineEdit>(&form, "fromIPAddress")->setText(value);
        child<QPushButton>(&form, "btnAssign")->click();
        EXPECT_EQ(column(form, Multi::kMask + index), std::vector<QString>(3, value)) << index;
    }
    // Filling the other columns has not touched the addresses the devices reported.
    EXPECT_EQ(column(form, Multi::kIp), (std::vector<QString>{"198.18.0.10", "198.18.0.11", "198.18.0.12"}));

    const char* tools[] = {"edIPStart", "sgIP",           "btnAssignIps",     "fromIPAddress",
                           "btnAssign", "cbbMultiAssign", "chkGenerateSameIP"};
    // DHCP comes first, so the second turn proves that going back to "IP" enables the tools again.
    for (const bool dhcp : {true, false}) {
        child<QRadioButton>(&form, dhcp ? "rbDhcp" : "rbIP")->click();
        EXPECT_EQ(child<QRadioButton>(&form, "rbIP")->isChecked(), !dhcp);
        for (const char* name : tools) EXPECT_EQ(child<QWidget>(&form, name)->isEnabled(), !dhcp) << name;
    }
}

TEST_F(MultiAssignTest, OkRefusesABadCellWithItsOwnWordsAndSendsNothing) {
    struct Case {
        const char* name;
        int column;
        const char* text;
        bool confirmed;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"mask of three parts", Multi::kMask, "255.255.0", true, {"Subnet mask: 255.255.0 is not valid."}},
        {"empty address", Multi::kIp, "", true, {"IP address:  is not valid."}},
        {"all-ones gateway",
         Multi::kGateway,
         "255.255.255.255",
         true,
         {"Gateway: 255.255.255.255 is not valid."}},
        {"bad DNS, but not confirmed", Multi::kDns2, "1.2.3", false, {}},
        {"the first row's address again",
         Multi::kIp,
         "198.18.0.10",
         true,
         {std::string(messageText(msg::kDuplicateIps)) + "\nrow 2: 198.18.0.10 is already given to row 1"}},
        {"this computer's address",
         Multi::kIp,
         "198.18.0.6",
         true,
         {std::string(messageText(msg::kDuplicateIps)) + "\nrow 2: 198.18.0.6 is this computer's"}},
    };
    ownAddresses({"198.18.0.6"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.warnings.clear();
        prompter.questions.clear();
        // One answer is enough, as the confirmation is the only question asked in these cases.
        prompter.answers = {c.confirmed};
        manager->clearBroadcastRegistry();
        Multi form(*manager, *events, prompter, plainDevices(2));
        child<QTableWidget>(&form, "sgIP")->item(1, c.column)->setText(c.text);
        child<QPushButton>(&form, "btnOk")->click();
        EXPECT_EQ(prompter.questions, std::vector<std::string>{"Do you really want to assign IP address?"});
        EXPECT_EQ(prompter.warnings, c.warnings);
        EXPECT_FALSE(form.running());
    }
}

// --- Against devices' command ports on loopback --------------------------------------------------

class AssignOverLoopbackTest : public AssignIpWindowsTest {
  protected:
    // Two command ports for the manager to talk to. The manager has a single port number for its
    // devices, so the second peer listens on the same port at another loopback address.
    AssignOverLoopbackTest()
        : first(FakeDevice::Options{}), second([this] {
              FakeDevice::Options o;
              o.address = "127.0.0.2";
              o.port = first.port();
              o.refuseKey = "netDev1|ipv4Addr";
              return o;
          }()) {
        manager->deviceCommandPort = first.port();
    }
    ~AssignOverLoopbackTest() override {
        // Runs before the members are destroyed, so the device threads have ended while the peers
        // they talk to still exist.
        for (const DevicePtr& d : manager->devices()) d->joinDeviceThread();
    }

    // Must be declared before "second": members are built in declaration order, and the options of
    // "second" read the port of this one.
    FakeDevice first;
    FakeDevice second;  // refuses a new address
};

TEST_F(AssignOverLoopbackTest, SingleDialogSendsTheFirstInterfaceAndTheRecordFollowsOnlyAConfirmation) {
    struct Case {
        const char* mac;
        const char* address;
        FakeDevice* peer;
        bool confirmed;
    };
    const Case cases[] = {
        {"00:00:00:00:00:01", "127.0.0.1", &first, true},
        {"00:00:00:00:00:02", "127.0.0.2", &second, false},  // refuses a new address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Resets the recorded messages and the queued answers together, so the second case sees
        // nothing of the first.
        prompter = RecordingPrompter{};
        const DevicePtr device = deliver(c.mac, c.address);
        gui::TAssignIPForm form(*manager, prompter, device);
        int searches = 0;
        QObject::connect(&form, &gui::TAssignIPForm::searchRequested, [&] { ++searches; });
        form.show();
        child<QLineEdit>(&form, "ipAddressEdit")->setText("127.0.0.9");
        child<QLineEdit>(&form, "dns2Edit")->setText("");
        // Answers the search question, which is asked only after a confirmed assignment; in the
        // refused case it stays unused.
        prompter.answers = {true};
        child<QPushButton>(&form, "BitBtn1")->click();  // returns once the "Processing" window is done

        // The whole set goes out in this order, with the cleared DNS field sent as an empty value.
        // The refusing peer is expected to have seen the same six pairs.
        const std::vector<SetInfoPair> sent = {{"netDev1", "ipv4Addr", "127.0.0.9"},
                                               {"netDev1", "ipv4Mask", "255.255.255.0"},
                                               {"netDev1", "ipv4GateWay", "198.18.0.1"},
                                               {"netDev1", "ipv4dns1", "198.18.0.2"},
                                               {"netDev1", "ipv4dns2", ""},
                                               {"netDev1", "dhcp", "DISABLE"}};
        EXPECT_EQ(c.peer->setsSeen(), sent);
        const std::vector<std::string> ok{"Assign IP address OK."}, failed{"Assign IP address failed."};
        EXPECT_EQ(prompter.informations, c.confirmed ? ok : std::vector<std::string>{});
        EXPECT_EQ(prompter.warnings, c.confirmed ? std::vector<std::string>{} : failed);
        EXPECT_EQ(prompter.questions,
                  c.confirmed ? std::vector<std::string>{"Search device(s)?"} : std::vector<std::string>{});
        EXPECT_EQ(searches, c.confirmed ? 1 : 0);
        // The record moves to the new address on the device's confirmation, not on sending; after
        // a refusal it keeps the old one.
        EXPECT_EQ(device->currentIp(), c.confirmed ? "127.0.0.9" : c.address);
        EXPECT_FALSE(form.isVisible());
    }
}

TEST_F(AssignOverLoopbackTest, PerInterfaceDialogSendsOnlyWhatTheInterfaceOffersUnderTheDevicesOwnNames) {
    const DevicePtr device = described("00:00:00:00:00:01", "127.0.0.1", "eth1");
    struct Case {
        bool dhcp;
        const char* address;
        std::vector<SetInfoPair> sent;
        const char* recordAfter;
    };
    // WAN offers no DNS server; with DHCP on the address texts still go, and the record stays.
    const Case cases[] = {
        {true,
         "198.18.6.10",
         {{"wan", "ipaddr", "198.18.6.10"},
          {"net", "mask", "255.255.255.0"},
          {"wan", "gw", "198.18.6.1"},
          {"wan", "proto", "ENABLE"}},
         "127.0.0.1"},
        {false,
         "127.0.0.21",
         {{"wan", "ipaddr", "127.0.0.21"},
          {"net", "mask", "255.255.255.0"},
          {"wan", "gw", "198.18.6.1"},
          {"wan", "proto", "DISABLE"}},
         "127.0.0.21"},
    };
    // The peer's list grows over both cases, so this marks where the current one begins: four
    // pairs from the first case, then the next four.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dhcp ? "DHCP" : "static");
        prompter.informations.clear();
        gui::TAssignIpDynamicUi form(*manager, prompter, device);
        form.show();
        auto* interfaces = child<QComboBox>(&form, "cbbInterface");
        interfaces->setCurrentIndex(1);
        emit interfaces->activated(1);
        auto* ipConfig = child<QComboBox>(&form, "ipConfig");
        ipConfig->setCurrentIndex(c.dhcp ? 0 : 1);
        emit ipConfig->activated(ipConfig->currentIndex());
        if (!c.dhcp) child<QLineEdit>(&form, "ipAddressEdit")->setText(c.address);
        prompter.answers = {false};
        child<QPushButton>(&form, "btn1")->click();
        const auto all = first.setsSeen();
        EXPECT_EQ(std::vector<SetInfoPair>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
                  c.sent);
        seen = all.size();
        EXPECT_EQ(prompter.informations, std::vector<std::string>{"Assign IP address OK."});
        EXPECT_EQ(device->currentIp(), c.recordAfter);
    }
}

TEST_F(AssignOverLoopbackTest, TheListRowShowsTheConfirmedAddress) {
    deliver("00:00:00:00:00:01", "127.0.0.1")->locked = false;
    gui::TAppForm app(context);
    app.setRefreshOnSelect(false);
    app.updateListAction();
    auto& list = app.deviceList();
    list.selectRow(0);
    // Registered before the action starts, because the action opens the dialog modally and returns
    // only after it has closed.
    whenShown<gui::TAssignIPForm>([](gui::TAssignIPForm* form) {
        child<QLineEdit>(form, "ipAddressEdit")->setText("127.0.0.31");
        child<QPushButton>(form, "BitBtn1")->click();
    });
    prompter.answers = {false};
    app.commands().assignIpAction();
    const auto captions = list.columnCaptions();
    // Finds the column by its caption, so the test does not depend on the column order. A missing
    // caption gives the number of captions, which the assertion below catches.
    const auto column = std::find(captions.begin(), captions.end(), "IP address") - captions.begin();
    ASSERT_LT(column, static_cast<std::ptrdiff_t>(captions.size()));
    EXPECT_EQ(list.cellText(0, static_cast<int>(column)), "127.0.0.31");
    EXPECT_EQ(prompter.questions, std::vector<std::string>{"Search device(s)?"});
}

TEST_F(AssignOverLoopbackTest, MultiWindowMarksEachRowAndOnlyTheConfirmedDeviceMoves) {
    const DevicePtr a = deliver("00:00:00:00:00:01", "127.0.0.1");
    const DevicePtr b = deliver("00:00:00:00:00:02", "127.0.0.2");
    Multi form(*manager, *events, prompter, {a, b});
    form.show();
    auto* grid = child<QTableWidget>(&form, "sgIP");
    grid->item(0, Multi::kIp)->setText("127.0.0.11");
    grid->item(1, Multi::kIp)->setText("127.0.0.12");
    prompter.answers = {true, false};  // assign, then no search
    child<QPushButton>(&form, "btnOk")->click();
    // Unlike the single-device dialog, OK returns here while the job is still running, so the test
    // has to pump events until the window closes.
    ASSERT_TRUE(form.running());
    child<QPushButton>(&form, "btnOk")->click();  // a second OK while waiting does nothing
    ASSERT_TRUE(pumpUntil([&] { return !form.isVisible(); }, 60000));

    EXPECT_EQ(cell(form, 0, Multi::kNo), "1 (OK!)");
    EXPECT_EQ(cell(form, 1, Multi::kNo), "2 (Fail!)");
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{"Assign IP address failed."});
    // The assign question appears once although OK was clicked twice, which shows that the second
    // click started nothing.
    EXPECT_EQ(prompter.questions,
              (std::vector<std::string>{"Do you really want to assign IP address?", "Search device(s)?"}));
    EXPECT_EQ(a->currentIp(), "127.0.0.11");
    EXPECT_EQ(b->currentIp(), "127.0.0.2");
    ASSERT_FALSE(second.setsSeen().empty());
    // The refusing device did receive its new address, so "Fail!" comes from its answer and not
    // from a missing request.
    EXPECT_EQ(second.setsSeen().front(), (SetInfoPair{"netDev1", "ipv4Addr", "127.0.0.12"}));
}

// The window can finish through its deadline timer or through the job's status changes. Stopping
// the timer proves that the second way works alone.
TEST_F(AssignOverLoopbackTest, MultiWindowReportsAsTheJobEndsWithoutItsDeadline) {
    const DevicePtr a = deliver("00:00:00:00:00:01", "127.0.0.1");
    Multi form(*manager, *events, prompter, {a});
    form.show();
    child<QTableWidget>(&form, "sgIP")->item(0, Multi::kIp)->setText("127.0.0.11");
    prompter.answers = {true, false};
    child<QPushButton>(&form, "btnOk")->click();
    ASSERT_TRUE(form.deadline().isActive());
    form.deadline().stop();  // from here only the job's status changes move the window
    ASSERT_TRUE(pumpUntil([&] { return !form.isVisible(); }, 30000));
    EXPECT_EQ(cell(form, 0, Multi::kNo), "1 (OK!)");
    EXPECT_EQ(prompter.informations, std::vector<std::string>{"Assign IP address OK."});
    EXPECT_EQ(a->currentIp(), "127.0.0.11");
}

TEST_F(AssignOverLoopbackTest, ARowTheDeviceDoesNotOfferFailsAtOnceAndIsNotSent) {
    const DevicePtr plain = deliver("00:00:00:00:00:01", "127.0.0.1");
    const DevicePtr wan = described("00:00:00:00:00:02", "127.0.0.2", "eth1");  // WAN offers no DNS server
    Multi form(*manager, *events, prompter, {plain, wan});
    form.show();
    auto* grid = child<QTableWidget>(&form, "sgIP");
    grid->item(0, Multi::kIp)->setText("127.0.0.1");
    grid->item(1, Multi::kIp)->setText("127.0.0.2");
    // Entry 2 is two columns after the mask. The fill writes both rows, including the WAN row,
    // whose interface has no DNS item.
    child<QComboBox>(&form, "cbbMultiAssign")->setCurrentIndex(2);  // "Primary DNS"
    child<QLineEdit>(&form, "fromIPAddress")->setText("198.18.0.53");
    child<QPushButton>(&form, "btnAssign")->click();
    prompter.answers = {true, false};
    child<QPushButton>(&form, "btnOk")->click();
    // Checked without pumping events after the click: the row is marked failed as the run starts,
    // and its tooltip is not empty.
    EXPECT_EQ(cell(form, 1, Multi::kNo), "2 (Fail!)");  // before any answer came
    EXPECT_FALSE(grid->item(1, Multi::kNo)->toolTip().isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return !form.isVisible(); }, 60000));
    EXPECT_EQ(cell(form, 0, Multi::kNo), "1 (OK!)");
    EXPECT_TRUE(second.setsSeen().empty());
    // One failed row is enough for the failure message, even though the other device confirmed.
    EXPECT_EQ(prompter.warnings, std::vector<std::string>{"Assign IP address failed."});
}

TEST_F(AssignOverLoopbackTest, DhcpForAllSendsTheSwitchAloneAndKeepsTheAddresses) {
    const DevicePtr a = deliver("00:00:00:00:00:01", "127.0.0.1");
    Multi form(*manager, *events, prompter, {a});
    form.show();
    child<QRadioButton>(&form, "rbDhcp")->click();
    // An empty address would be refused in static mode, so a run that succeeds shows that the
    // cells are not checked under DHCP.
    child<QTableWidget>(&form, "sgIP")->item(0, Multi::kIp)->setText("");  // the grid plays no part
    prompter.answers = {true, false};
    child<QPushButton>(&form, "btnOk")->click();
    ASSERT_TRUE(pumpUntil([&] { return !form.isVisible(); }, 60000));
    EXPECT_EQ(first.setsSeen(), (std::vector<SetInfoPair>{{"netDev1", "dhcp", "ENABLE"}}));
    EXPECT_EQ(cell(form, 0, Multi::kNo), "1 (OK!)");
    EXPECT_EQ(prompter.informations, std::vector<std::string>{"Assign IP address OK."});
    // The new address is not known when DHCP is switched on, so the record keeps the old one.
    EXPECT_EQ(a->currentIp(), "127.0.0.1");
}

TEST_F(AssignOverLoopbackTest, CancelWhileWaitingEndsTheRunWithoutAReport) {
    FakeDevice mute([this] {
        FakeDevice::Options o;
        o.address = "127.0.0.3";
        o.port = first.port();
        // With its hello unanswered the job cannot finish, which keeps the run waiting until the
        // cancel below.
        o.answerHello = false;
        return o;
    }());
    const DevicePtr device = deliver("00:00:00:00:00:03", "127.0.0.3");
    Multi form(*manager, *events, prompter, {device});
    form.show();
    child<QTableWidget>(&form, "sgIP")->item(0, Multi::kIp)->setText("127.0.0.13");
    // The second answer would accept a search. It must stay unused, and the single recorded
    // question below shows that it did.
    prompter.answers = {true, true};
    child<QPushButton>(&form, "btnOk")->click();
    ASSERT_TRUE(form.running());
    child<QPushButton>(&form, "btnCancel")->click();
    // No events are pumped after the click: cancelling closes the window at once and does not wait
    // for the silent device.
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(prompter.questions, std::vector<std::string>{"Do you really want to assign IP address?"});
    EXPECT_TRUE(prompter.informations.empty());
    EXPECT_TRUE(prompter.warnings.empty());
    EXPECT_EQ(device->currentIp(), "127.0.0.3");
}

}  // namespace
}  // namespace nimbrel::test

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/ipassign/IpAssignment.h"
#include "engine/jobs/JobStatus.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/FakeDevice.h"
#include "support/FakeNetworkSystem.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

// Mode 1 is current. LAN lives in both modes, WLAN in mode 0 only, WAN in mode 1 only, and "br0x"
// in no listed mode; the gateway and DHCP are offered on the WAN only.
constexpr const char* kDocument = R"({"success":true,"currentopMode":1,
  "opMode":[{"key":"ap","value":"Access Point","idx":0},{"key":"cl","value":"Client","idx":1}],
  "ifInfo":[{"ifName":"br0","LabelName":"LAN","idx":0,"opMode":[0,1]},
            {"ifName":"ath0","LabelName":"WLAN","idx":1,"opMode":[0]},
            {"ifName":"eth1","LabelName":"WAN","idx":2,"opMode":[1]},
            {"ifName":"br0x","LabelName":"Spare","idx":5,"opMode":[]}],
  "uiInfo":{
    "ipAddress":{"config":[{"section":"wlan","item":"ip","supportIf":[1],"opMode":[0]},
                           {"section":"lan","item":"ipaddr","supportIf":[0,2],"opMode":[0]},
                           {"section":"lan","item":"ipaddr1","label":"LAN IP","supportIf":[0],"opMode":[1]},
                           {"section":"wan","item":"ipaddr","supportIf":[2],"opMode":[1]}]},
    "netmask":{"config":[{"section":"lan","item":"netmask","supportIf":[0],"opMode":[1]}]},
    "gateway":{"config":[{"section":"wan","item":"gw","supportIf":[2],"opMode":[1]}]},
    "dhcp":{"config":[{"section":"wan","item":"proto","supportIf":[2],"opMode":[1]}]}}})";

// A failed parse is reported here, yet the caller still gets an empty description, so its own
// expectations fail instead of an empty optional being dereferenced. ASSERT_TRUE would not compile
// in a function that returns a value.
NetworkDescription model() {
    auto parsed = parseNetworkDescription(kDocument);
    EXPECT_TRUE(parsed);
    return parsed.value_or(NetworkDescription{});
}

// A null item becomes empty text, so "nothing found" can stand in the same table as the real
// matches.
std::string keyOf(const ConfigItem* item) {
    return item ? item->section + "|" + item->item : "";
}

// An empty list admits no real value: 0 against {} fails. A negative value means "any" and fits
// even the empty list, which is what later lets "br0x" appear once the current mode is -1.
TEST(InterfaceModel, FitsListTakesNegativesAndMembersOnly) {
    const struct {
        int value;
        std::vector<int> list;
        bool fits;
    } cases[] = {{-1, {}, true}, {-5, {2}, true}, {0, {}, false}, {2, {1, 3}, false}, {3, {1, 3}, true}};
    for (const auto& c : cases) EXPECT_EQ(fitsList(c.value, c.list), c.fits) << c.value;
}

// An item must list both the interface's index and the current mode. For "br0" (idx 0, mode 1) the
// WLAN item fails on the index and "lan|ipaddr" on its mode 0, so "lan|ipaddr1" is the first that
// fits. "eth1" (idx 2) passes over "lan|ipaddr" for the same reason.
TEST(InterfaceModel, ConfigItemLookupsFollowTheInterfaceAndTheCurrentMode) {
    const NetworkDescription m = model();
    const struct {
        const char* setting;
        const char* interfaceName;
        const char* expected;  // "section|item", empty for none
    } cases[] = {
        {"ipAddress", "br0", "lan|ipaddr1"},  // the mode-0 item for the same interface comes first
        {"ipAddress", "eth1", "wan|ipaddr"},
        {"ipAddress", "ath0", ""},         // the interface does not exist in the current mode
        {"netmask", "br", "lan|netmask"},  // names match as substrings
        {"gateway", "eth1", "wan|gw"},
        {"gateway", "br0", ""},  // offered on the WAN only
        {"dhcp", "br0", ""},
        {"secondDns", "br0", ""},  // no page at all
        {"ipAddress", "", ""},
        {"ipAddress", "nothing", ""},
        {"ipAddress", "x", ""},  // only "br0x" holds an x, and it lists no mode
    };
    // The empty name is a row of its own because it is a substring of every name: plain substring
    // matching would return the first interface, while the lookup has to return nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(keyOf(findConfigItem(m, c.setting, c.interfaceName)), c.expected)
            << c.setting << " on " << c.interfaceName;
    }
    // This lookup takes the interface's index instead of its name. 2 is the idx of "eth1"; 7
    // belongs to no interface in the document, and the answer is null.
    EXPECT_EQ(keyOf(findSettingItem(m, "gateway", 2)), "wan|gw");
    EXPECT_EQ(keyOf(findSettingItem(m, "gateway", 7)), "");
}

TEST(InterfaceModel, InterfacesAndModeOfTheCurrentModeAndOfAnyMode) {
    // A copy that can be changed, because the second half of the test rewrites the current mode.
    NetworkDescription m = model();
    EXPECT_EQ(currentModeName(m), "Client");
    std::vector<std::string> names;
    // The names are gathered in the order returned, so the comparison also fixes that LAN comes
    // before WAN, as in the document.
    for (const InterfaceRecord& r : interfacesInCurrentMode(m)) names.push_back(r.labelName);
    EXPECT_EQ(names, (std::vector<std::string>{"LAN", "WAN"}));

    // A negative current mode means any: every interface exists, the empty mode list included.
    m.currentOpMode = -1;
    EXPECT_EQ(interfacesInCurrentMode(m).size(), 4u);
    // The same "x" found no setting under mode 1. With the mode check lifted it reaches "br0x",
    // idx 5.
    ASSERT_NE(findInterface(m, "x"), nullptr);
    EXPECT_EQ(findInterface(m, "x")->idx, 5);
    // "br0" is a substring of "br0x" as well; idx 0 shows that the real "br0" wins.
    EXPECT_EQ(findInterface(m, "br0")->idx, 0);
    // No mode in the document has index -1, so there is no name to give, and the result is empty
    // text instead of an error.
    EXPECT_EQ(currentModeName(m), "");
    EXPECT_EQ(interfacesInCurrentMode(NetworkDescription{}).size(), 0u);
}

// The steps build on each other: no capability, capability without a document, a document that
// fails, a good one, and then a replacement. Only a successful parse is kept; a failed one leaves
// its error text and is repeated at a later call.
TEST(InterfaceModel, ADeviceParsesItsRunningDocumentOnceAndKeepsTheErrorOfAFailedOne) {
    Settings settings;
    ZrnDevice plain(settings);
    plain.updateWebRecord([](WebRecord& r) { r.runningNetworkInfoText = kDocument; });
    EXPECT_EQ(plain.interfaceModel(), nullptr) << "a device without bit 0x2 describes nothing";

    ZrnDevice device(settings);
    DeviceIdentity id;
    // 0x3 includes bit 0x2, without which the device before it returned no model although it had a
    // good document.
    id.capabilityFlags = 0x3;
    device.setIdentity(id);
    EXPECT_EQ(device.interfaceModel(), nullptr) << "no document yet";
    device.updateWebRecord([](WebRecord& r) { r.runningNetworkInfoText = R"({"version":3})"; });
    EXPECT_EQ(device.interfaceModel(), nullptr);
    EXPECT_EQ(device.interfaceModelError(), "[Firmware retrun failed]");

    device.updateWebRecord([](WebRecord& r) { r.runningNetworkInfoText = kDocument; });
    const auto first = device.interfaceModel();
    ASSERT_NE(first, nullptr) << "a failed parse is tried again";
    // The successful parse also has to clear the text left by the failed one, or callers would
    // show an old error beside a valid model.
    EXPECT_EQ(device.interfaceModelError(), "");
    device.updateWebRecord([](WebRecord& r) { r.runningNetworkInfoText = R"({"success":true})"; });
    // Pointers are compared, not contents: the very same object must come back. Whoever stores a
    // new document in a device that already has a model therefore still sees the old interfaces.
    EXPECT_EQ(device.interfaceModel(), first) << "a kept model is not parsed again";
}

TEST(AddressChecks, IpTextAsTheGridChecksIt) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.10", true}, {"0.0.0.0", true},    {"1.2.3.4", true},     {"255.255.255.255", false},
        {"1.2.3", false},       {"1.2.3.4.5", false}, {"10.0.0.256", false}, {"", false},
        {"a.b.c.d", false},     {"1.2.3.", false},    {" 1.2.3.4", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidIpText(text), valid) << text;
}

// Of these cells only the IP address is required; an empty mask, gateway or DNS cell passes. The
// cells are judged one by one as address text, so whether mask and gateway suit the address is
// left to checkStaticSettings. The message quotes the cell as typed, which is why an empty one
// leaves two spaces.
TEST(AddressChecks, RowCheckNamesTheFirstBadCell) {
    const struct {
        IpAddressRow row;
        const char* message;  // empty: the row passes
    } cases[] = {
        {{"", "10.0.0.5", "255.255.255.0", "", "", ""}, ""},
        {{"", "", "", "", "", ""}, "IP address:  is not valid."},
        {{"", "10.0.0.5", "255.255.0", "", "", ""}, "Subnet mask: 255.255.0 is not valid."},
        {{"", "10.0.0.5", "", "10.0.0.1.1", "", ""}, "Gateway: 10.0.0.1.1 is not valid."},
        {{"", "10.0.0.5", "", "", "1.1.1", ""}, "Primary DNS Server: 1.1.1 is not valid."},
        {{"", "10.0.0.5", "", "", "", "255.255.255.255"},
         "Secondary DNS Server: 255.255.255.255 is not valid."},
        {{"", "0.0.0.0", "", "", "", ""}, ""},  // only generation refuses it
    };
    for (const auto& c : cases) {
        // A row that passes yields no message; value_or turns that into the empty text used in the
        // table.
        EXPECT_EQ(checkAddressRow(c.row).value_or(""), c.message) << c.row.ipAddress;
    }
}

TEST(AddressChecks, CommandLineSettingsMustFormOneSubnet) {
    const struct {
        AddressSettings settings;
        const char* message;
    } cases[] = {
        {{"198.18.0.40", "255.255.255.0", "198.18.0.1", "198.18.0.2", "", false}, ""},
        {{"198.18.0.40", "255.255.255.0", "0.0.0.0", "", "", false}, ""},
        {{"198.18.0.40", "255.255.255.0", "198.18.1.1", "", "", false},
         "Gateway: 198.18.1.1 is not in the subnet of 198.18.0.40/255.255.255.0."},
        {{"198.18.0.40", "255.0.255.0", "", "", "", false}, "Subnet mask: 255.0.255.0 is not a subnet mask."},
        {{"198.18.0.40", "", "", "", "", false}, "Subnet mask: a mask is needed with an address."},
        {{"198.18.0.255", "255.255.255.0", "", "", "", false},
         "IP address: 198.18.0.255 is not a host address in its subnet."},
        {{"198.18.0.40", "255.255.255.0", "198.18.0.40", "", "", false},
         "Gateway: 198.18.0.40 is the device's own address."},
        {{"198.18.0.40", "255.255.255.0", "", "8.8.8", "", false}, "Primary DNS Server: 8.8.8 is not valid."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkStaticSettings(c.settings).value_or(""), c.message) << c.settings.ipAddress;
    }
}

TEST(AddressGeneration, ConsecutiveAddressesSkipOwnAndNeverPassTheLastHost) {
    const std::set<std::string> own{"10.0.0.6", "10.0.0.253"};
    const auto isOwn = [&](const std::string& ip) { return own.contains(ip); };
    const struct {
        const char* start;
        std::size_t rows;
        bool same;
        std::vector<std::string> addresses;
        const char* error;
    } cases[] = {
        {"192.168.1.250",
         5,
         false,
         {"192.168.1.250", "192.168.1.251", "192.168.1.252", "192.168.1.253", "192.168.1.254"},
         ""},
        {"192.168.1.250", 6, false, {}, "IPs are not enough."},
        {"10.0.0.5", 3, false, {"10.0.0.5", "10.0.0.7", "10.0.0.8"}, ""},
        // A skipped own address would push the last row past .254.
        {"10.0.0.252", 3, false, {}, "IPs are not enough."},
        {"0.0.0.0", 2, false, {}, "IP is invalid."},
        {"10.0.0", 2, false, {}, "IP is invalid."},
        {"whatever", 2, true, {"whatever", "whatever"}, ""},
    };
    for (const auto& c : cases) {
        const GeneratedAddresses out = generateAddresses(c.start, c.rows, c.same, isOwn);
        // A run that does not fit must give no addresses at all. A partial list would let a caller
        // fill some rows and leave the others.
        EXPECT_EQ(out.addresses, c.addresses) << c.start << " x" << c.rows;
        EXPECT_EQ(out.error, c.error) << c.start << " x" << c.rows;
    }
}

TEST(AssignmentTriples, FirstInterfaceAndDescribedInterface) {
    // All five cells are filled, so a cell that a builder leaves out shows up in the comparison.
    const AddressSettings s{"198.18.0.40", "255.255.255.0", "198.18.0.1", "198.18.0.2", "198.18.0.3", false};
    EXPECT_EQ(firstInterfaceTriples(s), (std::vector<SetInfoPair>{{"netDev1", "ipv4Addr", "198.18.0.40"},
                                                                  {"netDev1", "ipv4Mask", "255.255.255.0"},
                                                                  {"netDev1", "ipv4GateWay", "198.18.0.1"},
                                                                  {"netDev1", "ipv4dns1", "198.18.0.2"},
                                                                  {"netDev1", "ipv4dns2", "198.18.0.3"},
                                                                  {"netDev1", "dhcp", "DISABLE"}}));
    // Only the last triple is looked at below, which works because the DHCP switch comes after the
    // address settings.
    AddressSettings dhcp = s;
    dhcp.dhcp = true;
    EXPECT_EQ(firstInterfaceTriples(dhcp).back(), (SetInfoPair{"netDev1", "dhcp", "ENABLE"}));
    // The WAN offers an address, a gateway and DHCP only.
    EXPECT_EQ(describedTriples(model(), 2, s), (std::vector<SetInfoPair>{{"wan", "ipaddr", "198.18.0.40"},
                                                                         {"wan", "gw", "198.18.0.1"},
                                                                         {"wan", "proto", "DISABLE"}}));
    // Index 1 is the WLAN. Its one item is for mode 0, so in mode 1 nothing remains to send.
    // describedTriples leaves out what is not offered without complaint; it is planAssignment that
    // turns a missing setting into an error.
    EXPECT_TRUE(describedTriples(model(), 1, s).empty());
}

// Builds devices directly, without a search or a connection, since planning needs just the
// identity and the stored document.
class PlanTest : public ::testing::Test {
  protected:
    // Flags of 1 give a device that does not describe its interfaces, 3 one that does. The
    // document is stored either way, so the cases with flag 1 also show that it is ignored without
    // the capability bit.
    DevicePtr device(std::uint16_t flags, const std::string& document = kDocument) {
        auto d = std::make_shared<ZrnDevice>(settings);
        DeviceIdentity id;
        id.capabilityFlags = flags;
        id.ipAddress = "198.18.0.20";
        // The interface meant when a plan names none; the "LAN DHCP is not described" case reaches
        // br0 this way.
        id.interfaceName = "br0";
        d->setIdentity(id);
        d->updateWebRecord([&](WebRecord& r) { r.runningNetworkInfoText = document; });
        return d;
    }
    Settings settings;
};

TEST_F(PlanTest, EachDeviceGetsWhatItsModelOffersOrAReason) {
    const AddressSettings statics{"198.18.0.40", "", "198.18.0.1", "", "", false};
    AddressSettings withMask = statics;
    withMask.netmask = "255.255.255.0";
    const AddressSettings dhcp{"", "", "", "", "", true};
    const struct {
        const char* what;
        std::uint16_t flags;
        std::string document;
        AddressSettings settings;
        const char* interfaceName;
        std::vector<SetInfoPair> triples;
        const char* error;
    } cases[] = {
        {"first interface, DHCP", 1, kDocument, dhcp, "", {{"netDev1", "dhcp", "ENABLE"}}, ""},
        {"first interface named",
         1,
         kDocument,
         statics,
         "eth1",
         {},
         "the device does not describe its interfaces; it has only the first one"},
        {"WAN",
         3,
         kDocument,
         statics,
         "eth1",
         {{"wan", "ipaddr", "198.18.0.40"}, {"wan", "gw", "198.18.0.1"}, {"wan", "proto", "DISABLE"}},
         ""},
        // An empty cell goes too where the model has the item: it clears the gateway.
        {"WAN gateway cleared",
         3,
         kDocument,
         {"198.18.0.40", "", "", "", "", false},
         "eth1",
         {{"wan", "ipaddr", "198.18.0.40"}, {"wan", "gw", ""}, {"wan", "proto", "DISABLE"}},
         ""},
        {"WAN has no mask",
         3,
         kDocument,
         withMask,
         "eth1",
         {},
         "\"WAN\" (eth1) offers no setting \"netmask\""},
        {"WAN DHCP", 3, kDocument, dhcp, "eth1", {{"wan", "proto", "ENABLE"}}, ""},
        {"LAN DHCP is not described", 3, kDocument, dhcp, "", {}, "DHCP is not described for \"LAN\" (br0)"},
        {"WLAN absent in this mode",
         3,
         kDocument,
         statics,
         "ath0",
         {},
         "interface \"ath0\" is not described in the operation mode \"Client\""},
        {"no document", 3, "", statics, "", {}, "Load network configuration from device failed."},
        {"document without success",
         3,
         R"({"ifInfo":[]})",
         statics,
         "",
         {},
         "Load network configuration from device failed. [Firmware retrun failed]"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto plan = planAssignment(device(c.flags, c.document), c.settings, c.interfaceName, &error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(plan ? plan->triples : std::vector<SetInfoPair>{}, c.triples) << c.what;
        if (plan) {
            EXPECT_EQ(plan->newAddress, c.settings.dhcp ? "" : "198.18.0.40") << c.what;
        }
    }
    // Without a named interface a device's own interface is meant, and a full static change of
    // a non-describing device sends all six.
    const auto own = planAssignment(device(1), withMask, "", nullptr);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->triples.size(), 6u);
    // The command line sends only what was given: an omitted gateway stays as the device has it.
    const auto kept = planAssignment(device(3), {"198.18.0.40", "", "", "", "", false}, "eth1", nullptr,
                                     EmptySettings::Keep);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->triples,
              (std::vector<SetInfoPair>{{"wan", "ipaddr", "198.18.0.40"}, {"wan", "proto", "DISABLE"}}));
}

// Runs real jobs against fake devices on loopback. The records live in the manager's registry, so
// a test can look at them after the job is gone.
class AssignmentJobTest : public ::testing::Test {
  protected:
    AssignmentJobTest() : manager(Settings{}, std::make_unique<test::FakeNetworkSystem>()) {}

    // Registers a device by handing the manager a hand-made discovery answer. The command port is
    // a setting of the whole manager and must be set before the answer arrives; later calls change
    // it for later devices only, which lets several devices share 127.0.0.1.
    DevicePtr addDevice(const std::string& mac, const std::string& ip, std::uint16_t port) {
        test::AnswerFields f;
        f.mac = mac;
        f.ip = ip;
        const auto bytes = test::handMadeAnswer(f);
        const auto answer = acceptAnswer(bytes);
        manager.deviceCommandPort = port;
        manager.onDiscoveryAnswer(answer->payload, answer->header);
        return manager.findDevice(mac);
    }

    // The deadline makes a stuck job fail the test instead of hanging it. Outcomes are returned by
    // value because the job ends with this function.
    std::vector<IpAssignmentJob::Outcome> run(std::vector<Assignment> plan) {
        IpAssignmentJob job(manager, std::move(plan));
        job.start();
        EXPECT_TRUE(job.wait({}, std::chrono::steady_clock::now() + 60s)) << "the job never finished";
        return job.outcomes();
    }

    SearchManager manager;
};

TEST_F(AssignmentJobTest, OnlyAConfirmedStaticChangeMovesTheRecord) {
    test::FakeDevice good({});
    // It refuses the mask, not the address. One refused setting is enough to fail the assignment
    // and keep the old address in the record.
    test::FakeDevice refusing({.refuseKey = "netDev1|ipv4Mask"});
    test::FakeDevice toDhcp({});
    const DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", good.port());
    const DevicePtr b = addDevice("00:00:00:00:00:02", "127.0.0.1", refusing.port());
    const DevicePtr c = addDevice("00:00:00:00:00:03", "127.0.0.1", toDhcp.port());
    const AddressSettings s{"198.18.0.40", "255.255.255.0", "", "", "", false};
    // The third field is the address the record moves to on success. It is empty for the DHCP
    // change, and the outcome then reports "DHCP" in its place.
    const auto outcomes = run({{a, firstInterfaceTriples(s), "198.18.0.40"},
                               {b, firstInterfaceTriples(s), "198.18.0.41"},
                               {c, {{"netDev1", "dhcp", "ENABLE"}}, ""}});
    ASSERT_EQ(outcomes.size(), 3u);
    // They share 127.0.0.1, so they went one at a time, each reached on its own port.
    EXPECT_TRUE(outcomes[0].ok);
    // The old address has to be taken before the record moves; read afterwards, it would equal the
    // new one.
    EXPECT_EQ(outcomes[0].oldAddress, "127.0.0.1");
    EXPECT_EQ(outcomes[0].newAddress, "198.18.0.40");
    EXPECT_EQ(a->currentIp(), "198.18.0.40");
    EXPECT_EQ(a->infoText("IP address"), "198.18.0.40");
    // The device received all six triples, in the order they were built, including the empty
    // gateway and DNS values.
    EXPECT_EQ(good.setsSeen(), firstInterfaceTriples(s));

    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].status, JobStatus::Failed);
    // The text names the refused key and the device's answer, so a user can tell which setting
    // stopped the change.
    EXPECT_EQ(outcomes[1].text, "Failed; netDev1|ipv4Mask: refused");
    EXPECT_EQ(b->currentIp(), "127.0.0.1");

    EXPECT_TRUE(outcomes[2].ok);
    EXPECT_EQ(outcomes[2].newAddress, "DHCP");
    EXPECT_EQ(c->currentIp(), "127.0.0.1") << "a DHCP address is only known to the next search";
}

// Both runs use the same device record and manager, so whatever the first refusal left there is
// still present in the second. A key that failed once must not be skipped and then counted as
// success.
TEST_F(AssignmentJobTest, ARefusalOfAKeyThatFailedBeforeStillFails) {
    test::FakeDevice refusing({.refuseKey = "netDev1|dhcp"});
    const DevicePtr a = addDevice("00:00:00:00:00:01", "127.0.0.1", refusing.port());
    const std::vector<SetInfoPair> triples{{"netDev1", "dhcp", "ENABLE"}};
    EXPECT_FALSE(run({{a, triples, ""}}).front().ok);
    EXPECT_FALSE(run({{a, triples, ""}}).front().ok);
}

}  // namespace
}  // namespace nimbrel

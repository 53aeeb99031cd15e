// `nimbrel assign-ip` against simulated devices that really move, inside namespaces the test
// makes itself.

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;
using Side = TestNetwork::Side;

// Runs the tool's assign-ip, search, locate and log commands against simulated devices, then
// checks three things: the exit status, the printed text, and the set commands the devices
// themselves recorded. The fixture starts a network and prepares the tool's settings and password
// for each test, so a device moved in one test is back at its first address in the next. The
// recording grows through a test, so a count taken after a refused command also proves that the
// command sent nothing. A fresh search then confirms where a device really ended up.
constexpr const char* kUtilityPassword = "utility-pw-1";

// Plain devices .30 to .32; .33 describes its interfaces and runs in the "Client" mode, where its
// WLAN does not exist; .34 refuses the mask; .35 never answers a set. A DHCP lease is .60.
constexpr const char* kDevices = R"({"dhcpPool":["198.18.0.60"],"devices":[
  {"ip":"198.18.0.30","mac":"00:1A:2B:00:00:30","gateway":"198.18.0.1","dns1":"198.18.0.53"},
  {"ip":"198.18.0.31","mac":"00:1A:2B:00:00:31"},
  {"ip":"198.18.0.32","mac":"00:1A:2B:00:00:32"},
  {"ip":"198.18.0.33","mac":"00:1A:2B:00:00:33","flags":3,"opMode":1},
  {"ip":"198.18.0.34","mac":"00:1A:2B:00:00:34","refuse":{"netDev1|ipv4Mask":"mask locked"}},
  {"ip":"198.18.0.35","mac":"00:1A:2B:00:00:35","misbehave":["noSetAnswer"]}]})";

// Each test gets its own object of this class, and with it a new network and a new folder. When
// the network could not be started, net_ stays null and each test body returns at once, because
// the helpers that run the tool or read the recording dereference it.
class AssignIpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        // The simulated side holds the starting addresses .30 to .35, the targets .40 to .43 and
        // the lease .60. Address .99 is left out: one test uses it as a device that nobody answers
        // for, another as a WAN address at which the device is not found.
        layout.simAddresses = {"198.18.0.2/24"};
        for (const char* host : {"30", "31", "32", "33", "34", "35", "40", "41", "42", "43", "60"}) {
            layout.simAddresses.push_back(std::string("198.18.0.") + host + "/32");
        }
        net_ = startTestNetwork(layout, kDevices);
        if (net_ == nullptr) return;
        // The settings and the utility password must exist before the first command. The assertion
        // is fatal, and a fatal failure in SetUp keeps the test body from running.
        const RunResult created = tool().prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }

    // Builds a new object on each call from the same network, folder and password, so what one run
    // leaves for the next lies in the folder and in the simulated devices, not in this object.
    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    RunResult nimbrel(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        return tool().run(args, std::move(input), std::chrono::seconds(120));
    }

    /// The triples of every set-values command each device received, by configured address.
    std::vector<std::pair<std::string, std::vector<std::string>>> sets() const {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const Json::Value& line : net_->recordLines()) {
            if (!line.isMember("set")) continue;
            std::vector<std::string> triples;
            for (const Json::Value& t : line["set"]) {
                triples.push_back(t[0].asString() + "|" + t[1].asString() + "=" + t[2].asString());
            }
            out.emplace_back(line["device"].asString(), triples);
        }
        return out;
    }

    /// A search's table lists the device with this MAC at this address.
    bool listedAt(const std::string& ip, const std::string& mac) {
        const RunResult r = nimbrel({"search"});
        // A fatal assertion cannot be used in a function that returns a value, so a failed search
        // is noted here and the lookup carries on.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" " + ip + " ") != std::string::npos && line.find(mac) != std::string::npos)
                return true;
        }
        return false;
    }

    std::string writeFile(const std::string& name, const std::string& text) {
        const auto path = files_.path() / name;
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before the tool opens the file. An existing file of that name is replaced.
        std::ofstream(path) << text;
        return path.string();
    }

    static bool has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
};

// One device goes from .30 to .40 and then to the lease .60. Each step is checked in the output,
// in the recording and by a new search.
TEST_F(AssignIpTest, ADeviceMovesAndTheNextSearchFindsItThereThenByDhcp) {
    if (!net_) return;
    // Only address and mask are given. The expected gateway and first DNS server come from the
    // device's entry in kDevices, and the second DNS server is sent empty because that entry has
    // none.
    RunResult r = nimbrel({"assign-ip", "198.18.0.30", "--ip", "198.18.0.40", "--mask", "255.255.255.0"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "00:1A:2B:00:00:30  Success  198.18.0.30 -> 198.18.0.40")) << r.out;
    // Omitted settings keep what the device reported.
    const std::vector<std::string> six{"netDev1|ipv4Addr=198.18.0.40",
                                       "netDev1|ipv4Mask=255.255.255.0",
                                       "netDev1|ipv4GateWay=198.18.0.1",
                                       "netDev1|ipv4dns1=198.18.0.53",
                                       "netDev1|ipv4dns2=",
                                       "netDev1|dhcp=DISABLE"};
    ASSERT_EQ(sets().size(), 1u);
    // Comparing whole vectors also fixes the order of the triples. Switching DHCP off travels in
    // the same command as the new address.
    EXPECT_EQ(sets()[0].second, six);
    EXPECT_TRUE(listedAt("198.18.0.40", "00:1A:2B:00:00:30"));
    EXPECT_FALSE(listedAt("198.18.0.30", "00:1A:2B:00:00:30"));

    // The device must now be named by .40, since it no longer answers at .30.
    r = nimbrel({"assign-ip", "198.18.0.40", "--dhcp"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "Success  198.18.0.40 -> DHCP")) << r.out;
    // The recording still holds the first command, hence back(). Turning DHCP on sends this one
    // triple and no address fields.
    EXPECT_EQ(sets().back().second, std::vector<std::string>{"netDev1|dhcp=ENABLE"});
    // The pool holds a single address, so the lease can only be .60.
    EXPECT_TRUE(listedAt("198.18.0.60", "00:1A:2B:00:00:30"));
}

TEST_F(AssignIpTest, ThreeDevicesFromAPlanAndAWrongPlanRefusedWhole) {
    if (!net_) return;
    // The header counts as row 1, so the first device is row 2. Row 3 repeats the target of row 2,
    // row 4 has a mask of three parts, and row 5 names no device. Row 2 is correct by itself and
    // must still not be sent.
    const std::string wrong = writeFile("wrong.csv",
                                        "device,ip,mask\n"
                                        "198.18.0.31,198.18.0.41,255.255.255.0\n"
                                        "198.18.0.32,198.18.0.41,255.255.255.0\n"
                                        "00:1A:2B:00:00:30,198.18.0.42,255.255.0\n"
                                        "nowhere,198.18.0.43,255.255.255.0\n");
    // One run has to report all three faults, so the user can correct the plan in one go.
    RunResult r = nimbrel({"assign-ip", "--from", wrong});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(has(r.err, "row 3: 198.18.0.41 is already given to row 2")) << r.err;
    EXPECT_TRUE(has(r.err, "row 4: Subnet mask: 255.255.0 is not valid.")) << r.err;
    EXPECT_TRUE(has(r.err, "row 5: \"nowhere\" is neither an IPv4 address nor a MAC address")) << r.err;
    EXPECT_TRUE(sets().empty());

    // A device may be named by address or by MAC in either letter case, and an empty gateway cell
    // is accepted. The last row gives .30 another gateway than the one it reports.
    const std::string plan = writeFile("plan.csv",
                                       "device,ip,mask,gateway\n"
                                       "198.18.0.31,198.18.0.41,255.255.255.0,198.18.0.1\n"
                                       "00:1a:2b:00:00:32,198.18.0.42,255.255.255.0,\n"
                                       "198.18.0.30,198.18.0.43,255.255.255.0,198.18.0.254\n");
    r = nimbrel({"assign-ip", "--from", plan});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.31 -> 198.18.0.41")) << r.out;
    EXPECT_TRUE(has(r.out, "198.18.0.32 -> 198.18.0.42")) << r.out;
    EXPECT_TRUE(has(r.out, "198.18.0.30 -> 198.18.0.43")) << r.out;
    // The refused plan added nothing to the recording, so all three commands come from this plan.
    EXPECT_EQ(sets().size(), 3u);
    EXPECT_TRUE(listedAt("198.18.0.42", "00:1A:2B:00:00:32"));
}

TEST_F(AssignIpTest, APlanNamingADeviceTwiceIsRefusedAndPartialSkipsTheMissingRows) {
    if (!net_) return;
    // Each row keeps its own device: the second name of .31 is refused by its row, and the rows
    // after it are not shifted onto the wrong devices.
    const std::string twice = writeFile("twice.csv",
                                        "device,ip,mask\n"
                                        "198.18.0.31,198.18.0.41,255.255.255.0\n"
                                        "00:1A:2B:00:00:31,198.18.0.42,255.255.255.0\n"
                                        "198.18.0.32,198.18.0.43,255.255.255.0\n");
    RunResult r = nimbrel({"assign-ip", "--from", twice});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(has(r.err, "row 3: names a device already in the plan (00:1A:2B:00:00:31)")) << r.err;
    EXPECT_TRUE(sets().empty());

    // No device has the address .99, while the second row names a real one. With --partial the run
    // goes on without the missing row.
    const std::string plan = writeFile("plan.csv",
                                       "device,ip,mask\n"
                                       "198.18.0.99,198.18.0.41,255.255.255.0\n"
                                       "198.18.0.32,198.18.0.42,255.255.255.0\n");
    r = nimbrel({"assign-ip", "--from", plan, "--partial"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;  // the skipped row is not a success
    EXPECT_TRUE(has(r.err, "198.18.0.99: no such device answered; skipped")) << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.32 -> 198.18.0.42")) << r.out;
    // The plan with the repeated device sent nothing, so the single command is the one to .32.
    EXPECT_EQ(sets().size(), 1u);
}

TEST_F(AssignIpTest, APlanSavedByASpreadsheetIsTakenAndItsFaultsNamedByRowAndColumn) {
    if (!net_) return;
    // What a spreadsheet saves: a byte-order mark, its own capitals and spaces in the header,
    // quoted cells (one with a line break in a column the plan does not use), CRLF line ends.
    const std::string plan = writeFile("sheet.csv",
                                       "\xEF\xBB\xBF"
                                       "Device, IP ,Mask,\"Gateway\",DHCP\r\n"
                                       "\"198.18.0.31\",198.18.0.41,\"255.255.255.0\",,No\r\n"
                                       "198.18.0.32,\"198.18.0.42\",255.255.255.0,\"198.18.0.1\",\"\"\r\n");
    // The empty gateway and the "No" in the first row, like the quoted empty DHCP cell in the
    // second, must not stop either row from being a plain fixed address.
    RunResult r = nimbrel({"assign-ip", "--from", plan});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.31 -> 198.18.0.41")) << r.out;
    EXPECT_TRUE(has(r.out, "198.18.0.32 -> 198.18.0.42")) << r.out;
    EXPECT_EQ(sets().size(), 2u);

    // These faults lie in the text of the plan. The message repeats the column name as the header
    // spells it, and a quote left open is reported at the cell where it starts.
    const struct {
        std::string text;
        const char* error;
    } refused[] = {
        {"Device,Netmask\n198.18.0.30,255.255.255.0\n", "row 1: unknown column \"Netmask\""},
        {"Device,IP,Mask,Dhcp\n198.18.0.30,,,maybe\n",
         "row 2, column \"Dhcp\": takes yes or no, not \"maybe\""},
        {"Device,IP\n198.18.0.30,\"198.18.0.44\n", "row 2, column \"IP\": a quoted cell is not closed"},
    };
    for (const auto& c : refused) {
        r = nimbrel({"assign-ip", "--from", writeFile("refused.csv", c.text)});
        EXPECT_EQ(r.exitCode, 2) << c.text;
        EXPECT_TRUE(has(r.err, c.error)) << r.err;
    }
    // Still the two commands of the accepted sheet, so none of the refused plans reached a device.
    EXPECT_EQ(sets().size(), 2u);
}

TEST_F(AssignIpTest, EveryChangeIsInTheAuditTrailAndNoSecretIs) {
    if (!net_) return;
    RunResult r = nimbrel({"assign-ip", "198.18.0.31", "--ip", "198.18.0.41", "--mask", "255.255.255.0"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = nimbrel({"locate", "198.18.0.32"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    r = nimbrel({"log", "--device", "00:1a:2b:00:00:31", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json::Value changes;
    ASSERT_TRUE(Json::Reader().parse(r.out, changes)) << r.out;
    ASSERT_EQ(changes.size(), 1u) << r.out;
    EXPECT_EQ(changes[0]["mac"].asString(), "00:1A:2B:00:00:31");
    EXPECT_EQ(changes[0]["ip"].asString(), "198.18.0.31");
    EXPECT_EQ(changes[0]["action"].asString(), "assign IP");
    EXPECT_TRUE(has(changes[0]["detail"].asString(), "=198.18.0.41")) << r.out;
    EXPECT_EQ(changes[0]["outcome"].asString(), "Success");
    EXPECT_FALSE(changes[0]["user"].asString().empty());
    EXPECT_TRUE(std::regex_match(
        changes[0]["time"].asString(),
        std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9][+-][0-9]{2}:[0-9]{2}")))
        << r.out;

    r = nimbrel({"log"});
    EXPECT_TRUE(has(r.out, "00:1A:2B:00:00:32  198.18.0.32  locate on  Success")) << r.out;
    r = nimbrel({"log", "--since", "2999-01-01"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");

    for (const auto& day : std::filesystem::directory_iterator(files_.path() / "LOGFILES")) {
        std::ifstream in(day.path());
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_FALSE(has(text, kUtilityPassword)) << day.path();
    }
}

TEST_F(AssignIpTest, OneInterfaceOfADescribingDeviceAndTheModelsOwnRefusals) {
    if (!net_) return;
    RunResult r = nimbrel({"assign-ip", "198.18.0.33", "--interface", "eth1", "--ip", "198.18.0.99", "--mask",
                           "255.255.255.0", "--gateway", "198.18.0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_EQ(sets().size(), 1u);
    // The interface given as eth1 is sent as the section "wan" with that section's own key names,
    // such as ipaddr in place of ipv4Addr.
    EXPECT_EQ(sets()[0].second,
              (std::vector<std::string>{"wan|ipaddr=198.18.0.99", "wan|netmask=255.255.255.0",
                                        "wan|gateway=198.18.0.1", "wan|proto=DISABLE"}));
    EXPECT_TRUE(listedAt("198.18.0.33", "00:1A:2B:00:00:33"))
        << "the WAN address is not the one it is found at";

    // Both refusals follow from what the device describes: br0 exists but has no gateway setting,
    // and ath0 is not there in the mode the device runs in.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"--interface", "br0", "--ip", "198.18.0.43", "--mask", "255.255.255.0", "--gateway", "198.18.0.1"},
         "\"LAN\" (br0) offers no setting \"gateway\""},
        {{"--interface", "ath0", "--ip", "198.18.0.43", "--mask", "255.255.255.0"},
         "interface \"ath0\" is not described in the operation mode \"Client\""},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args{"assign-ip", "198.18.0.33"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = nimbrel(args);
        EXPECT_EQ(r.exitCode, 1) << c.reason;
        EXPECT_TRUE(has(r.err, c.reason)) << r.err;
    }
    // Only the earlier WAN change is on record, so both refusals came before anything was sent.
    EXPECT_EQ(sets().size(), 1u);

    // The same br0 change without the gateway goes through, which shows that the gateway alone
    // caused the first refusal. This one moves the address the device is found at.
    r = nimbrel(
        {"assign-ip", "198.18.0.33", "--interface", "br0", "--ip", "198.18.0.43", "--mask", "255.255.255.0"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(listedAt("198.18.0.43", "00:1A:2B:00:00:33"));
}

TEST_F(AssignIpTest, DryRunShowsTheTriplesAndSendsNothing) {
    if (!net_) return;
    // Addresses are dealt out from --start in the order the devices are named, not in numeric
    // order: .31 comes first and gets .41, then .30 gets .42.
    RunResult r = nimbrel({"assign-ip", "198.18.0.31", "198.18.0.30", "--start", "198.18.0.41", "--mask",
                           "255.255.255.0", "--gateway", "198.18.0.1", "--dry-run"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(
        has(r.out, "198.18.0.31  00:1A:2B:00:00:31  would be sent:\n  netDev1|ipv4Addr = 198.18.0.41\n"))
        << r.out;
    EXPECT_TRUE(
        has(r.out, "198.18.0.30  00:1A:2B:00:00:30  would be sent:\n  netDev1|ipv4Addr = 198.18.0.42\n"))
        << r.out;
    r = nimbrel({"assign-ip", "198.18.0.33", "--interface", "eth1", "--dhcp", "--dry-run", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The JSON form must show the section the device would receive, "wan", and not the interface
    // name eth1.
    EXPECT_TRUE(has(r.out, "\"section\" : \"wan\"")) << r.out;
    // Covers both dry runs, the plain one and the JSON one.
    EXPECT_TRUE(sets().empty());
    EXPECT_TRUE(listedAt("198.18.0.31", "00:1A:2B:00:00:31"));
}

TEST_F(AssignIpTest, RefusedAndUnansweredChangesFailAndTheRecordsKeepTheOldAddresses) {
    if (!net_) return;
    // Counting from .41 gives .34 the target .41, .35 the target .42 and .31 the target .43. The
    // first two fail, yet the third is still changed and keeps .43, so a failure neither ends the
    // run nor shifts later addresses.
    const RunResult r = nimbrel({"assign-ip", "198.18.0.34", "198.18.0.35", "198.18.0.31", "--start",
                                 "198.18.0.41", "--mask", "255.255.255.0"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "198.18.0.34  00:1A:2B:00:00:34  Failed; netDev1|ipv4Mask: mask locked")) << r.out;
    EXPECT_TRUE(has(r.out, "198.18.0.35  00:1A:2B:00:00:35  Timeout")) << r.out;
    EXPECT_TRUE(has(r.out, "198.18.0.31 -> 198.18.0.43")) << r.out;
    EXPECT_TRUE(listedAt("198.18.0.34", "00:1A:2B:00:00:34"));
}

}  // namespace
}  // namespace nimbrel::test

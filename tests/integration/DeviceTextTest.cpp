// Devices that are not to be trusted: texts with terminal controls, HTML, formulas and bytes that
// are not UTF-8; answers whose identity is malformed; several devices behind one MAC address.
// The command line shows every such text as text, inside namespaces the test makes itself.

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/EventLog.h"
#include "engine/audit/AuditTrail.h"
#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"
#include "support/Utf8Check.h"

namespace nimbrel::test {
namespace {

constexpr const char* kUtilityPassword = "utility-pw-1";

// .40 carries controls in every text it reports: discovery slots, values, interface answer, network
// description and import conflicts; .41 a formula and bytes that are not UTF-8 (raw in the file);
// .42 and .43 a malformed identity; .50 and .51 one MAC address.
const std::string kDevices = R"({"devices":[
  {"ip":"198.18.0.40","mac":"00:1A:2B:00:00:40","flags":7,
   "model":"\u001b]0;owned\u0007\u001b[2J<b>x</b>","firmware":"1.0\r\u001b[31mOK",
   "interfaceName":"ath0\u001b[H","answerSlots":{"gateway":"\u001b[5m\u0007"},
   "values":{"wan|gateway":"\u001b]2;gw\u0007"},
   "interfaces":[{"name":"LAN\u001b[1m","groups":[{"id":1,"name":"Status\u0007",
     "items":[{"id":2,"label":"Label\u001b[4m","value":"v\r\u001b[2K"}]}]}],
   "web":{"conflicts":"wlan.ssid\u001b[2J;lan"}},
  {"ip":"198.18.0.41","mac":"00:1A:2B:00:00:41","model":"=cmd|' /C calc'!A0","firmware":"Caf)"
                             "\xe9\xff"
                             R"("},
  {"ip":"198.18.0.42","mac":"00:1A:2B:00:00:42","answerSlots":{"macText":"../../etc/x"}},
  {"ip":"198.18.0.43","mac":"00:1A:2B:00:00:43","answerSlots":{"ipAddress":"not.an.address"}},
  {"ip":"198.18.0.50","mac":"00:1A:2B:00:00:50"},
  {"ip":"198.18.0.51","mac":"00:1A:2B:00:00:50"}]})";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// The first byte a terminal would act on (a control other than the line feed, DEL, or a C1
/// control written in UTF-8) as "offset N: 0xNN", or nothing.
std::string firstControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f || c1) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", byte);
            return "offset " + std::to_string(i) + ": " + hex;
        }
    }
    return {};
}

Json::Value parseJson(const std::string& text) {
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
    return value;
}

class DeviceTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24",  "198.18.0.40/32", "198.18.0.41/32", "198.18.0.42/32",
                               "198.18.0.43/32", "198.18.0.50/32", "198.18.0.51/32"};
        net_ = startTestNetwork(layout, kDevices);
        if (net_ == nullptr) return;
        const RunResult created = tool().prepare("[ZrnSearch]\ncnt=1\ncon_t=5\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }

    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    RunResult nimbrel(const std::vector<std::string>& args) const { return tool().run(args); }

    std::unique_ptr<TestNetwork> net_;
    TempDir files_;
};

TEST_F(DeviceTextTest, SearchShowsDeviceTextAsTextInTheTableTheCsvAndTheJson) {
    if (!net_) return;
    RunResult r = nimbrel({"search"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(firstControl(r.out), "") << r.out;
    EXPECT_EQ(firstControl(r.err), "") << r.err;
    EXPECT_TRUE(has(r.out, "\\x1b]0;owned\\x07\\x1b[2J<b>x</b>  198.18.0.40")) << r.out;
    EXPECT_TRUE(has(r.out, "1.0\\x0d\\x1b[31mOK")) << r.out;
    EXPECT_TRUE(has(r.out, "Caf\\xe9\\xff")) << r.out;

    r = nimbrel({"search", "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(firstControl(r.out), "") << r.out;
    EXPECT_TRUE(has(r.out, "\"'=cmd|' /C calc'!A0\",198.18.0.41,00:1A:2B:00:00:41,")) << r.out;
    EXPECT_TRUE(has(r.out, ",\\x1b[5m\\x07,")) << r.out;  // the gateway slot
    EXPECT_TRUE(has(r.out, ",ath0\\x1b[H,")) << r.out;

    r = nimbrel({"search", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(isWellFormedUtf8(r.out)) << r.out;
    EXPECT_EQ(firstControl(r.out), "") << r.out;
    std::map<std::string, Json::Value> byMac;
    for (const Json::Value& device : parseJson(r.out)) byMac[device["macText"].asString()] = device;
    // JSON carries the device's own text, escaped; bytes that are not UTF-8 as the text showing them.
    EXPECT_EQ(byMac["00:1A:2B:00:00:40"]["modelName"].asString(), "\x1b]0;owned\x07\x1b[2J<b>x</b>");
    EXPECT_EQ(byMac["00:1A:2B:00:00:40"]["gateway"].asString(), "\x1b[5m\x07");
    EXPECT_EQ(byMac["00:1A:2B:00:00:41"]["firmwareVersion"].asString(), "Caf\\xe9\\xff");
    EXPECT_EQ(byMac["00:1A:2B:00:00:41"]["modelName"].asString(), "=cmd|' /C calc'!A0");
}

TEST_F(DeviceTextTest, AnswersWithAMalformedIdentityAreDroppedAndCounted) {
    if (!net_) return;
    const RunResult r = nimbrel({"search", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> macs;
    for (const Json::Value& device : parseJson(r.out)) macs.push_back(device["macText"].asString());
    EXPECT_EQ(macs,
              (std::vector<std::string>{"00:1A:2B:00:00:40", "00:1A:2B:00:00:41", "00:1A:2B:00:00:50"}));
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.err, m,
                          std::regex("\n?([0-9]+) answers dropped: a MAC address or IP address that is "
                                     "not one\n")))
        << r.err;
    // Both devices answer each of the two requests.
    EXPECT_EQ(std::stoi(m[1]) % 2, 0) << r.err;
    EXPECT_GE(std::stoi(m[1]), 2) << r.err;
}

TEST_F(DeviceTextTest, OneMacAddressFromTwoAddressesIsReported) {
    if (!net_) return;
    const RunResult r = nimbrel({"search"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The list keeps one record per MAC address; the search says that it hides a device.
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(r.err, m,
                          std::regex("MAC address 00:1A:2B:00:00:50 answered from (198\\.18\\.0\\.5[01]) and "
                                     "(198\\.18\\.0\\.5[01]): listed as one device\n")))
        << r.err;
    EXPECT_NE(m[1], m[2]);
    EXPECT_FALSE(has(r.err, "00:1A:2B:00:00:40 answered")) << r.err;
}

TEST_F(DeviceTextTest, EveryCommandShowsDeviceTextAsText) {
    if (!net_) return;
    const std::filesystem::path config = files_.path() / "settings.ini";
    std::ofstream(config) << "[lan]\nipaddr=198.18.0.40\n";
    const std::filesystem::path plan = files_.path() / "plan.csv";
    std::ofstream(plan) << "Device,Net\x1b]0;owned\x07mask\n198.18.0.40,255.255.255.0\n";
    // A damaged or forged audit trail is shown as text too.
    {
        EventLog log;
        ASSERT_EQ(log.loadLogFileFolder(files_.path()), std::nullopt);
        ASSERT_TRUE(recordAudit(
            log, {"00:1A:2B:00:00:40", "198.18.0.40", "reboot\x1b[2J", "\x1b]0;owned\x07", "Success\r"}));
    }

    const struct {
        std::vector<std::string> args;
        bool json;
        std::string shown;  // a part of the standard output or error
    } commands[] = {
        {{"watch", "--rounds", "1"},
         false,
         "\\x1b]0;owned\\x07\\x1b[2J<b>x</b>  firmware 1.0\\x0d\\x1b[31mOK"},
        {{"watch", "--rounds", "1", "--json"}, true, "\\u001b]0;owned"},
        {{"sweep"}, false, "\\x1b]0;owned\\x07\\x1b[2J<b>x</b>"},
        {{"sweep", "--json"}, true, "\\u001b]0;owned"},
        {{"info", "198.18.0.40"}, false, "    Label\\x1b[4m: v\\x0d\\x1b[2K"},
        {{"info", "198.18.0.40", "--json"}, true, "\"label\" : \"Label\\u001b[4m\""},
        {{"netinfo", "198.18.0.40"}, false, "gateway  wan|gateway = \\x1b]2;gw\\x07  (WAN Gateway)"},
        {{"import-config", config.string(), "198.18.0.40", "--yes"},
         false,
         "conflicts: wlan.ssid\\x1b[2J;lan"},
        {{"assign-ip", "--from", plan.string()}, false, "unknown column \"Net\\x1b]0;owned\\x07mask\""},
        {{"log"}, false, "reboot\\x1b[2J (\\x1b]0;owned\\x07)  Success\\x0d"},
        {{"log", "--json"}, true, "\"detail\" : \"\\u001b]0;owned\\u0007\""},
    };
    for (const auto& c : commands) {
        std::string name;
        for (const std::string& arg : c.args) name += arg + " ";
        const RunResult r = nimbrel(c.args);
        EXPECT_EQ(firstControl(r.out), "") << name << r.out;
        EXPECT_EQ(firstControl(r.err), "") << name << r.err;
        EXPECT_TRUE(has(r.out + r.err, c.shown)) << name << "\n" << r.out << r.err;
        if (c.json) {
            EXPECT_TRUE(isWellFormedUtf8(r.out)) << name;
            if (c.args[0] != "watch") {
                parseJson(r.out);
                continue;
            }
            std::istringstream lines(r.out);  // one document per line
            for (std::string line; std::getline(lines, line);) parseJson(line);
        }
    }
}

TEST(DeviceTextFleetTest, AFleetOf300BehindTwoHundredMacAddressesNamesEveryClash) {
    // 300 devices; the last 100 repeat the MAC addresses of the first 100.
    TestNetwork::Layout layout;
    layout.toolAddresses = {"198.18.0.1/16"};
    layout.simAddresses = {"198.18.0.2/16"};
    for (int i = 1; i <= 200; ++i) layout.simAddresses.push_back("198.18.2." + std::to_string(i) + "/32");
    for (int i = 1; i <= 100; ++i) layout.simAddresses.push_back("198.18.3." + std::to_string(i) + "/32");
    const auto net = startTestNetwork(layout, R"({"generate":[
        {"count":200,"ipStart":"198.18.2.1","macPrefix":"02:5A:00"},
        {"count":100,"ipStart":"198.18.3.1","macPrefix":"02:5A:00"}]})");
    if (!net) return;
    TempDir files;
    const NimbrelTool tool(*net, files.path(), kUtilityPassword);
    std::ofstream(tool.settingsFile()) << "[ZrnSearch]\ncnt=1\n";

    const RunResult r = tool.run({"search", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(parseJson(r.out).size(), 200u);
    std::set<std::string> clashed;
    const std::regex line(
        "MAC address (02:5A:00:00:00:([0-9A-F]{2})) answered from 198\\.18\\.[23]\\.([0-9]+) and "
        "198\\.18\\.[23]\\.\\3: listed as one device");
    std::istringstream err(r.err);
    for (std::string text; std::getline(err, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        // The pair is the device of the first block and the one of the second with the same number.
        EXPECT_EQ(std::stoi(m[2], nullptr, 16), std::stoi(m[3])) << text;
        clashed.insert(m[1]);
    }
    EXPECT_EQ(clashed.size(), 100u) << r.err;
}

}  // namespace
}  // namespace nimbrel::test

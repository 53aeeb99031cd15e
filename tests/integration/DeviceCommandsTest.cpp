// `nimbrel info`, `locate`, `reboot`, `refresh-all` and `unlock` against simulated devices, all
// inside namespaces the test makes itself.

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TerminalSession.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;
using Side = TestNetwork::Side;

// tool() hands this to each NimbrelTool, so every run through nimbrel() answers with the right
// password. The test of a wrong password builds its own command line for that reason.
constexpr const char* kUtilityPassword = "utility-pw-1";

// Devices: a plain one; a ciphered one that takes only the second default login; one with its
// own login that wants the user name in the hello; one behind a router; one that never answers
// after its hello.
constexpr const char* kDevices = R"({"devices":[
  {"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01","model":"ZR-5000","firmware":"2.6.4"},
  {"ip":"198.18.0.11","mac":"00:1A:2B:00:00:02","model":"ZR-7000","flags":17,"firmware":"3.1.0-build.0917",
   "logins":[{"user":"admin","password":"lusk"}]},
  {"ip":"198.18.0.12","mac":"00:1A:2B:00:00:03","model":"ZC-210","flags":5,"interfaceName":"ath0",
   "logins":[{"user":"operator","password":"op-secret"}]},
  {"ip":"198.18.5.10","mac":"00:1A:2B:00:00:04","model":"ZR-5000","gateway":"198.18.5.1"},
  {"ip":"198.18.0.13","mac":"00:1A:2B:00:00:05","model":"ZR-5000","misbehave":["noAnswer"]}]})";

// Each test gets a fresh fixture, and with it its own network, simulated devices and data
// directory. A test runs the command line through nimbrel(), then compares the exit code and
// printed text with what the devices recorded, read by recordLines(). Those records pile up over
// the runs of one test, so a check that a command was not sent has to come before a later run that
// does send it.
class DeviceCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestNetwork::Layout layout;
        layout.simAddresses = {"198.18.0.2/24",  "198.18.0.10/32", "198.18.0.11/32",
                               "198.18.0.12/32", "198.18.0.13/32", "198.18.5.10/24"};
        net_ = startTestNetwork(layout, kDevices);
        // tool() dereferences net_, so nothing below may run without a network. The return ends
        // only SetUp: gtest leaves out the test body when SetUp has recorded a skip or a fatal
        // failure.
        if (net_ == nullptr) return;
        // One discovery cycle is enough, also for the named addresses: the devices answer at once,
        // and the look-ups of missing devices need not wait out three asks.
        const RunResult created = tool().prepare("[ZrnSearch]\ncnt=1\nmcast_rty=1\ncon_t=5\n");
        // A fatal failure in SetUp keeps gtest from running the body, so no test works on a data
        // directory that was not prepared.
        ASSERT_EQ(created.exitCode, 0) << created.err;
    }

    /// Runs nimbrel in the tool's namespace; the utility password comes as the first input line.
    NimbrelTool tool() const { return NimbrelTool(*net_, files_.path(), kUtilityPassword); }
    // Builds a new NimbrelTool for each call, so what one run leaves for the next lives in files_
    // or in the simulator. Text in `input` comes after the password line, as the unlock test needs
    // for its second password.
    RunResult nimbrel(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
        return tool().run(args, std::move(input), std::chrono::seconds(90));
    }

    /// The TCP command ids a device received, in order, and its login outcomes.
    std::vector<int> commandsTo(const std::string& ip) const {
        std::vector<int> out;
        for (const Json::Value& line : net_->recordLines()) {
            // The isMember test matters: jsoncpp turns a missing value into 0, so a record without
            // a command, such as a login outcome, would otherwise add a false id 0. A missing
            // "tcp" likewise reads as false and drops the record.
            if (line["tcp"].asBool() && line["device"].asString() == ip && line.isMember("command")) {
                out.push_back(line["command"].asInt());
            }
        }
        return out;
    }
    // Same filter as commandsTo(), but collects the login outcomes, such as "refused" and
    // "accepted", in the order of the attempts.
    std::vector<std::string> loginsOf(const std::string& ip) const {
        std::vector<std::string> out;
        for (const Json::Value& line : net_->recordLines()) {
            if (line["tcp"].asBool() && line["device"].asString() == ip && line.isMember("login")) {
                out.push_back(line["login"].asString());
            }
        }
        return out;
    }

    // Uses EXPECT because gtest's fatal ASSERT macros cannot be used in a function that returns a
    // value. After a parse error the caller still goes on, and the failure message carries the
    // whole text that did not parse.
    static Json::Value parse(const std::string& text) {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(text);
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
        return value;
    }

    // Stays null when the network could not be started; SetUp checks this before tool() uses it.
    std::unique_ptr<TestNetwork> net_;
    // The tool's data directory, kept through all runs of one test. The tests also put their own
    // input files here, and the exported ones go to a folder below it.
    TempDir files_;
};

// For checks where neither the position nor the number of repeats of a command id matters.
bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

TEST_F(DeviceCommandsTest, InfoShowsValuesAndInterfacesOfPlainAndCipheredDevices) {
    // `ip` is both the argument of the command and a value expected back in the report, once under
    // "values" and once in the first interface.
    struct Case {
        const char* ip;
        const char* model;
        const char* firmware;
    };
    for (const Case c :
         {Case{"198.18.0.10", "ZR-5000", "2.6.4"}, Case{"198.18.0.11", "ZR-7000", "3.1.0-build.0917"}}) {
        const RunResult r = nimbrel({"info", c.ip, "--json"});
        // Fatal, so a failed run ends the test here instead of adding a row of follow-on failures
        // from JSON that was never printed.
        ASSERT_EQ(r.exitCode, 0) << c.ip << ": " << r.err;
        const Json::Value info = parse(r.out);
        // "board|modelName" is one flat member name with a bar in it, not a path through nested
        // objects.
        EXPECT_EQ(info["values"]["board|modelName"].asString(), c.model) << c.ip;
        EXPECT_EQ(info["values"]["board|firmwareVersion"].asString(), c.firmware) << c.ip;
        EXPECT_EQ(info["values"]["netDev1|ipv4Addr"].asString(), c.ip) << c.ip;
        // The outer "interfaces" is an object that holds the list under the same name, hence the
        // double lookup.
        const Json::Value& interfaces = info["interfaces"]["interfaces"];
        ASSERT_EQ(interfaces.size(), 2u) << c.ip;
        EXPECT_EQ(interfaces[0]["name"].asString(), "LAN");
        EXPECT_EQ(interfaces[0]["groups"][0]["items"][0]["label"].asString(), "IP address");
        EXPECT_EQ(interfaces[0]["groups"][0]["items"][0]["value"].asString(), c.ip);
        // An item with several values carries them in one string, separated by newlines.
        EXPECT_EQ(interfaces[1]["groups"][0]["items"][0]["value"].asString(), "net-a\nnet-b");
    }
    // The ciphered device takes only the second default login: the first is refused with and
    // without the user name in the digest, then the second goes through.
    const auto logins = loginsOf("198.18.0.11");
    // Guards begin() + 3 below, which would run past the end of a shorter list. Further logins are
    // allowed, since only the first three attempts are compared.
    ASSERT_GE(logins.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(logins.begin(), logins.begin() + 3),
              (std::vector<std::string>{"refused", "refused", "accepted"}));
}

// This device accepts only operator with its own password, which is not among the default logins,
// and the command line offers no other.
TEST_F(DeviceCommandsTest, InfoOfADeviceThatRefusesEveryLoginFails) {
    const RunResult r = nimbrel({"info", "00:1a:2b:00:00:03"});  // a MAC in any case names the device
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Login failed."), std::string::npos) << r.err;
}

TEST_F(DeviceCommandsTest, LocateSwitchesTheSignalOnAndOff) {
    for (const bool off : {false, true}) {
        // Built anew in each round, so "--off" is present only in the second one.
        std::vector<std::string> args{"locate", "198.18.0.10"};
        if (off) args.push_back("--off");
        const RunResult r = nimbrel(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("198.18.0.10  00:1A:2B:00:00:01  Success"), std::string::npos) << r.out;
    }
    const std::vector<int> commands = commandsTo("198.18.0.10");
    // Switching on and switching off both arrive as command 40, so the two runs together must give
    // a count of exactly 2.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 40), 2);
}

TEST_F(DeviceCommandsTest, RebootReportsEveryDeviceAndFailsWhenOneDoesNotAnswer) {
    RunResult r = nimbrel({"reboot", "--yes", "198.18.0.10", "198.18.5.10"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("198.18.0.10  00:1A:2B:00:00:01  Success"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("198.18.5.10  00:1A:2B:00:00:04  Success"), std::string::npos) << r.out;
    EXPECT_TRUE(contains(commandsTo("198.18.5.10"), 100));

    r = nimbrel({"reboot", "--yes", "198.18.0.13"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("198.18.0.13  00:1A:2B:00:00:05  Timeout"), std::string::npos) << r.out;
    EXPECT_FALSE(contains(commandsTo("198.18.0.13"), 100));
}

TEST_F(DeviceCommandsTest, RebootAllRebootsEveryDeviceASearchFinds) {
    const RunResult r = nimbrel({"reboot", "--all", "--yes"});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // the device that never answers does not succeed
    for (const char* line :
         {"198.18.0.10  00:1A:2B:00:00:01  Success", "198.18.0.11  00:1A:2B:00:00:02  Success",
          "198.18.5.10  00:1A:2B:00:00:04  Success", "198.18.0.13  00:1A:2B:00:00:05  Timeout"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
    }
    for (const char* ip : {"198.18.0.10", "198.18.0.11", "198.18.5.10"})
        EXPECT_TRUE(contains(commandsTo(ip), 100)) << ip;
}

// Without a terminal nobody can answer the question: a script says --yes, otherwise nothing is
// sent and the command exits 2.
TEST_F(DeviceCommandsTest, RebootAndImportWithoutATerminalOrYesChangeNothing) {
    const std::string config = (files_.path() / "site.ini").string();
    std::ofstream(config) << "[network]\nhostname=site\n";
    const std::vector<std::string> cases[] = {{"reboot", "198.18.0.10"},
                                              {"reboot", "--all"},
                                              {"reboot", "--json", "198.18.0.10"},
                                              {"import-config", config, "198.18.0.10"}};
    for (const auto& args : cases) {
        const RunResult r = nimbrel(args);
        EXPECT_EQ(r.exitCode, 2) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(args[0] +
                             ": standard input is not a terminal, so nobody can confirm; nothing was done"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(contains(commandsTo("198.18.0.10"), 100));
    for (const Json::Value& line : net_->recordLines()) EXPECT_FALSE(line["web"].asBool()) << line;
}

// On a terminal both list the devices and ask as the desktop does; only yes goes ahead.
TEST_F(DeviceCommandsTest, RebootAndImportOnATerminalAskFirst) {
    const std::string config = (files_.path() / "site.ini").string();
    std::ofstream(config) << "[network]\nhostname=site\n";
    struct Case {
        std::vector<std::string> args;
        std::string question;
        std::string lead;
    };
    const Case cases[] = {
        {{"reboot", "198.18.0.10"}, "Confirm to Reboot? [y/N] ", "Reboot (1 device(s)):"},
        {{"import-config", config, "198.18.0.10"},
         "Import? [y/N] ",
         "Import From File " + config + ": each device saves the configuration and restarts (1 device(s)):"},
    };
    for (const Case& c : cases) {
        for (const std::string answer : {"n", "y"}) {
            SCOPED_TRACE(c.args[0] + " answered " + answer);
            std::vector<std::string> words{"env",
                                           "NIMBREL_UTILITY_PASSWORD=" + std::string(kUtilityPassword),
                                           "ip",
                                           "netns",
                                           "exec",
                                           net_->namespaceName(Side::Tool),
                                           NIMBREL_CLI_PATH,
                                           "--data-dir",
                                           files_.path().string(),
                                           "--config",
                                           tool().settingsFile().string()};
            words.insert(words.end(), c.args.begin(), c.args.end());
            TerminalSession session(words);
            ASSERT_TRUE(session.started());
            const std::string shown = session.waitShown(c.question);
            ASSERT_NE(shown.find(c.question), std::string::npos) << shown;
            EXPECT_NE(shown.find(c.lead + "\r\n  198.18.0.10  00:1A:2B:00:00:01  ZR-5000"), std::string::npos)
                << shown;
            session.type(answer + "\n");
            const auto status = session.wait(std::chrono::seconds(60));
            ASSERT_TRUE(status.has_value()) << session.shown();
            EXPECT_EQ(*status, answer == "y" ? 0 : 1) << session.shown();
            EXPECT_EQ(session.shown().find("198.18.0.10  00:1A:2B:00:00:01  Success") != std::string::npos,
                      answer == "y")
                << session.shown();
        }
    }
    // One reboot command: the one confirmed.
    const std::vector<int> commands = commandsTo("198.18.0.10");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 100), 1);
    int imports = 0;
    for (const Json::Value& line : net_->recordLines())
        imports += line["target"].asString() == "/forms/web_cfgImport";
    EXPECT_EQ(imports, 1);
}

TEST_F(DeviceCommandsTest, RefreshAllQueriesEveryDevice) {
    const RunResult r = nimbrel({"refresh-all"});
    EXPECT_NE(r.exitCode, 0);  // two devices cannot be logged in to with the default logins
    const std::pair<const char*, const char*> expected[] = {
        {"198.18.0.10  00:1A:2B:00:00:01", "Success"},
        {"198.18.0.11  00:1A:2B:00:00:02", "Success"},
        {"198.18.0.12  00:1A:2B:00:00:03", "Failed"},
        {"198.18.5.10  00:1A:2B:00:00:04", "Success"},
    };
    for (const auto& [device, status] : expected) {
        EXPECT_NE(r.out.find(std::string(device) + "  " + status), std::string::npos) << device << "\n"
                                                                                      << r.out;
    }
    // Command 10 is the hello, which comes before any login. So it must have reached all five
    // devices, including the one that refuses the logins and the one that goes silent.
    for (const char* ip : {"198.18.0.10", "198.18.0.11", "198.18.0.12", "198.18.5.10", "198.18.0.13"}) {
        EXPECT_TRUE(contains(commandsTo(ip), 10)) << ip;
    }
}

TEST_F(DeviceCommandsTest, UnlockUsesTheTypedUserOnlyWhereTheHelloCarriesIt) {
    // The user-name device takes the typed user; the other gets "admin" with the typed password,
    // which it refuses, and the refusal is what is reported.
    const RunResult r =
        nimbrel({"unlock", "--user", "operator", "--password-stdin", "198.18.0.12", "198.18.0.10"},
                std::string("op-secret\n"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("198.18.0.12  00:1A:2B:00:00:03  Success"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("198.18.0.10  00:1A:2B:00:00:01  Login failed."), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("198.18.0.10: the device refused the login as \"admin\" with the password given"),
              std::string::npos)
        << r.err;
    bool operatorHello = false;
    for (const Json::Value& line : net_->recordLines()) {
        if (line["device"].asString() == "198.18.0.12" && line["command"].asInt() == 10) {
            operatorHello = operatorHello || line["user"].asString() == "operator";
        }
    }
    EXPECT_TRUE(operatorHello);
}

TEST_F(DeviceCommandsTest, WrongUtilityPasswordStopsBeforeAnyDeviceIsContacted) {
    // Spelled out by hand because nimbrel() would send the right password. The paths lead to the
    // data directory SetUp prepared, so a utility password is already set there for the typed one
    // to be compared with.
    std::vector<std::string> argv{NIMBREL_CLI_PATH,
                                  "--data-dir",
                                  files_.path().string(),
                                  "--config",
                                  (files_.path() / "nimbrel.conf").string(),
                                  "--password-stdin",
                                  "reboot",
                                  "198.18.0.10"};
    const RunResult r = net_->run(Side::Tool, argv, 30s, std::string("not-it\n"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Password is incorrect."), std::string::npos) << r.err;
    // commandsTo() reads TCP records only, so this shows that no command went over a device
    // connection, in particular no hello and no reboot.
    EXPECT_TRUE(commandsTo("198.18.0.10").empty());
}

TEST_F(DeviceCommandsTest, NamedAddressesAreAskedDirectlyAndMissingOnesStopTheCommandUnlessPartial) {
    RunResult r = nimbrel({"reboot", "198.18.0.10", "198.18.0.99"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("198.18.0.99: no such device answered; nothing done"), std::string::npos) << r.err;
    EXPECT_FALSE(contains(commandsTo("198.18.0.10"), 100));

    r = nimbrel({"reboot", "--yes", "--partial", "198.18.0.10", "198.18.0.99"});
    EXPECT_EQ(r.exitCode, 1);  // a skipped device is not a success
    EXPECT_NE(r.err.find("198.18.0.99: no such device answered; skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("198.18.0.10  00:1A:2B:00:00:01  Success"), std::string::npos) << r.out;
    EXPECT_TRUE(contains(commandsTo("198.18.0.10"), 100));

    // The named addresses were asked first; only what did not answer took a broadcast search.
    std::vector<std::string> asked;
    for (const Json::Value& line : net_->recordLines()) {
        if (!line["tcp"].asBool()) asked.push_back(line["to"].asString());
    }
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "198.18.0.10");
}

TEST_F(DeviceCommandsTest, TheLookUpNamesItsStepsAndHintsPartialOnlyWhenItWouldAct) {
    // Without a terminal, a line per step: the direct ask, then the broadcast search.
    RunResult r = nimbrel({"reboot", "198.18.0.99"});
    EXPECT_EQ(r.exitCode, 1);
    const auto direct =
        r.err.find("Looking for 1 device(s), step 1 of 2: asking the named addresses directly");
    const auto search = r.err.find("Looking for 1 device(s), step 2 of 2: broadcast search");
    // Both positions must be real before they are compared: a missing search line would give npos,
    // the largest value, and the order check below would pass.
    ASSERT_NE(direct, std::string::npos) << r.err;
    ASSERT_NE(search, std::string::npos) << r.err;
    EXPECT_LT(direct, search);
    // One device named and missing: --partial would act on nothing, so it is not suggested.
    EXPECT_EQ(r.err.find("--partial"), std::string::npos) << r.err;

    // With one of two devices found, --partial has something to act on, so now the hint must
    // appear.
    r = nimbrel({"reboot", "198.18.0.10", "198.18.0.99"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--partial acts on the devices that were found"), std::string::npos) << r.err;

    // A MAC address can only be found by a broadcast search: one step.
    r = nimbrel({"locate", "00:1A:2B:00:00:99"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("step 1 of 1: broadcast search"), std::string::npos) << r.err;
}

// Every command that takes devices accepts --partial, as the hint that names it promises: each acts
// on the device found, names the one skipped and still exits 1.
TEST_F(DeviceCommandsTest, EveryCommandThatTakesDevicesActsOnTheFoundOnesWithPartial) {
    const std::string folder = (files_.path() / "out").string();
    const std::string config = (files_.path() / "site.ini").string();
    std::ofstream(config) << "[network]\nhostname=site\n";
    const std::string firmware = (files_.path() / "fw.rom").string();
    std::ofstream(firmware, std::ios::binary) << std::string(4096, '\x5a');
    const std::string plan = (files_.path() / "plan.csv").string();
    std::ofstream(plan) << "device,ip,mask\n198.18.0.10,198.18.0.40,255.255.255.0\n198.18.0.99,198.18.0.41,"
                           "255.255.255.0\n";
    struct Case {
        std::vector<std::string> args;
        std::string acted;  // what the output shows of the device found
    };
    const Case cases[] = {
        {{"assign-ip", "--from", plan, "--dry-run"}, "198.18.0.10  00:1A:2B:00:00:01  would be sent"},
        {{"export-config", "--to", folder, "198.18.0.10", "198.18.0.99"}, "198.18.0.10  00:1A:2B:00:00:01  "},
        {{"import-config", "--yes", config, "198.18.0.10", "198.18.0.99"},
         "198.18.0.10  00:1A:2B:00:00:01  "},
        {{"upgrade", firmware, "198.18.0.10", "198.18.0.99", "--dry-run"},
         "198.18.0.10  00:1A:2B:00:00:01  ZR-5000"},
        {{"sync-time", "198.18.0.10", "198.18.0.99"}, "198.18.0.10  00:1A:2B:00:00:01  "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        RunResult r = nimbrel(args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("198.18.0.99: no such device answered; nothing done"), std::string::npos)
            << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("--partial acts on the devices that were found"), std::string::npos)
            << c.args[0] << ": " << r.err;

        args.push_back("--partial");
        r = nimbrel(args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << ": " << r.err;  // a skipped device is not a success
        EXPECT_NE(r.err.find("198.18.0.99: no such device answered; skipped"), std::string::npos)
            << c.args[0] << ": " << r.err;
        EXPECT_NE(r.out.find(c.acted), std::string::npos) << c.args[0] << ": " << r.out << r.err;
    }
}

// With --json standard output is one JSON document on every path: where a command stops before
// its own document, a report with the exit status and the reason it gave on standard error.
TEST_F(DeviceCommandsTest, EveryJsonCommandThatFailsPrintsADocumentWithTheReason) {
    const std::string plan = (files_.path() / "plan.csv").string();
    std::ofstream(plan) << "device,ip,mask\n198.18.0.10,198.18.0.40,255.255.255.0\n198.18.0.99,198.18.0.41,"
                           "255.255.255.0\n";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string error;  // what the report's error says
    };
    const Case cases[] = {
        {{"assign-ip", "--from", plan, "--dry-run", "--json"},
         1,
         "198.18.0.99: no such device answered; nothing done"},
        {{"info", "--json", "198.18.0.99"}, 1, "198.18.0.99: no such device answered; nothing done"},
        {{"locate", "--json", "255.255.255.255"}, 2, "255.255.255.255 is a broadcast address"},
        {{"reboot", "--json", "198.18.0.10"}, 2, "reboot: standard input is not a terminal"},
        {{"unlock", "--json", "198.18.0.10"}, 2, "unlock: no password given"},
        {{"netinfo", "--json", "198.18.0.10"},
         1,
         "198.18.0.10: Failed: The device does not describe its interfaces (capability 2)"},
        {{"search", "--json", "--ip", "198.18.0.255"}, 2, "198.18.0.255 is a broadcast address"},
        {{"log", "--json", "--since", "yesterday"}, 2, "nimbrel log: --since: 'yesterday' is not a time"},
        {{"backup", "log", "--json", "00:1A:2B:00:00:77"}, 1, "no backup repository there yet"},
        // A JSON line each: the report is a line of its own too.
        {{"watch", "--json", "--interval", "0"}, 2, "nimbrel watch: --interval: '0'"},
        {{"upgrade", "history", "--json", "not-a-device"},
         2,
         "nimbrel upgrade history: DEVICE: 'not-a-device'"},
    };
    for (const Case& c : cases) {
        const RunResult r = nimbrel(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const Json::Value report = parse(r.out);
        ASSERT_TRUE(report.isObject()) << r.out;
        EXPECT_FALSE(report["ok"].asBool());
        EXPECT_EQ(report["exitStatus"].asInt(), r.exitCode);
        EXPECT_NE(report["error"].asString().find(c.error), std::string::npos) << r.out << r.err;
        ASSERT_TRUE(report["messages"].isArray());
        // The look-up's progress is no message.
        for (const Json::Value& line : report["messages"])
            EXPECT_FALSE(line.asString().starts_with("Looking for")) << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << "standard error still shows it: " << r.err;
        if (c.args[0] == "watch" || c.args[0] == "upgrade") {
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        }
    }
}

TEST_F(DeviceCommandsTest, ANamedAddressThatAnswersNeedsNoBroadcastSearch) {
    const RunResult r = nimbrel({"locate", "198.18.0.10"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const Json::Value& line : net_->recordLines()) {
        if (!line["tcp"].asBool()) {
            // A broadcast search would leave a record with a different destination, so each search
            // request must have gone to the named address itself.
            EXPECT_EQ(line["to"].asString(), "198.18.0.10") << line;
        }
    }
}

TEST_F(DeviceCommandsTest, BadDevicesAndBroadcastAddressesAreRefusedBeforeAnySearch) {
    const std::vector<std::vector<std::string>> cases = {
        {"reboot", "not-a-device"},         {"locate", "00:1A:2B:00:00"}, {"reboot", "255.255.255.255"},
        {"info", "198.18.0.255"},  // the broadcast address of the tool's network
        {"search", "--ip", "198.18.0.255"},
    };
    for (const auto& args : cases) {
        const RunResult r = nimbrel(args);
        // 2 is kept apart from the 1 of a failed or missing device, so a script can tell a wrong
        // command line from a device problem.
        EXPECT_EQ(r.exitCode, 2) << args[1] << ": " << r.err;
    }
    // Checked once after all cases: a single request from any of them, or from SetUp, would show
    // up here.
    EXPECT_TRUE(net_->recordLines().empty()) << "a refused command still searched";
}

TEST_F(DeviceCommandsTest, JsonReportsCarryEveryDeviceAndWhyOneFailed) {
    struct Case {
        std::vector<std::string> args;
        std::string mac;     // the device the report carries
        std::string status;  // its status text
        bool ok;
    };
    const Case cases[] = {
        {{"reboot", "--yes", "--json", "198.18.0.10"}, "00:1A:2B:00:00:01", "Success", true},
        {{"locate", "--json", "198.18.0.10"}, "00:1A:2B:00:00:01", "Success", true},
        {{"reboot", "--yes", "--json", "198.18.0.13"}, "00:1A:2B:00:00:05", "Timeout", false},
    };
    for (const Case& c : cases) {
        const RunResult r = nimbrel(c.args);
        EXPECT_EQ(r.exitCode, c.ok ? 0 : 1) << c.args[0] << ": " << r.err;
        const Json::Value report = parse(r.out);
        EXPECT_EQ(report["command"].asString(), c.args[0]);
        EXPECT_EQ(report["ok"].asBool(), c.ok);
        ASSERT_EQ(report["devices"].size(), 1u) << r.out;
        EXPECT_EQ(report["devices"][0]["mac"].asString(), c.mac);
        EXPECT_EQ(report["devices"][0]["status"].asString(), c.status);
        EXPECT_EQ(report["devices"][0]["ok"].asBool(), c.ok);
    }

    const RunResult skipped =
        nimbrel({"reboot", "--yes", "--json", "--partial", "198.18.0.10", "00:1A:2B:00:00:99"});
    EXPECT_EQ(skipped.exitCode, 1);
    const Json::Value report = parse(skipped.out);
    ASSERT_EQ(report["skipped"].size(), 1u) << skipped.out;
    EXPECT_EQ(report["skipped"][0]["device"].asString(), "00:1A:2B:00:00:99");
    EXPECT_EQ(report["skipped"][0]["reason"].asString(), "no such device answered");
    EXPECT_EQ(report["devices"][0]["status"].asString(), "Success");

    const RunResult logins = nimbrel({"logins", "list", "--json"});
    EXPECT_EQ(logins.exitCode, 0) << logins.err;
    const Json::Value list = parse(logins.out);
    ASSERT_GE(list["logins"].size(), 2u) << logins.out;
    EXPECT_EQ(list["logins"][0]["mac"].asString(), "*");
    EXPECT_EQ(logins.out.find("zelt"), std::string::npos) << "a password in the list";
}

}  // namespace
}  // namespace nimbrel::test

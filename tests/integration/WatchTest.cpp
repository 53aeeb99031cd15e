// watch against the simulator: a device appears, one stops answering, one moves to another address.

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/NimbrelTool.h"
#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

// Runs the watch command as a child process against a simulated network and compares the events it
// prints, one JSON object per line, with what the simulator was told to show. The test reads the
// two appear events before it touches the simulator, so kBefore has been seen in full when kAfter
// takes its place. After that it reads to the end of output. describe turns each event into a
// short text, so whole sequences compare as string lists.
constexpr const char* kBefore = R"({"devices":[
  {"ip":"198.18.0.20","mac":"00:1A:2B:00:00:20"},
  {"ip":"198.18.0.21","mac":"00:1A:2B:00:00:21"}]})";
// The first device moved, the second is gone, a third came.
constexpr const char* kAfter = R"({"devices":[
  {"ip":"198.18.0.30","mac":"00:1A:2B:00:00:20"},
  {"ip":"198.18.0.31","mac":"00:1A:2B:00:00:31"}]})";

// A change on field address from A to B for device M becomes "change M address A>B". A line that
// is not JSON comes back marked "unreadable" instead of throwing, so it shows up in the failed
// comparison.
std::string describe(const std::string& line) {
    Json::Value event;
    Json::CharReaderBuilder reader;
    std::string errors;
    const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
    if (!parser->parse(line.data(), line.data() + line.size(), &event, &errors)) return "unreadable: " + line;
    std::string text = event["event"].asString() + " " + event["mac"].asString();
    if (event["event"] == "change") {
        text +=
            " " + event["field"].asString() + " " + event["old"].asString() + ">" + event["new"].asString();
    } else if (event["event"] == "appear") {
        text += " " + event["new"]["address"].asString();
    } else {
        text += " " + event["old"]["address"].asString();
    }
    // The time differs on each run, so it stays out of the text; only a value without the final Z
    // leaves a trace.
    if (!event["time"].asString().ends_with("Z")) text += " (no time)";
    return text;
}

TEST(WatchTest, ReportsAppearVanishAndAddressChange) {
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.20/32", "198.18.0.21/32", "198.18.0.30/32",
                           "198.18.0.31/32"};
    const auto net = startTestNetwork(layout, kBefore);
    if (net == nullptr) return;
    TempDir files;
    const NimbrelTool tool(*net, files.path(), "utility-pw-1");
    ASSERT_EQ(tool.prepare("[ZrnSearch]\ncnt=1\n").exitCode, 0);

    // Three searches 5 s apart; the simulator changes between the first and the second.
    ChildProcess watch({"ip", "netns", "exec", net->namespaceName(TestNetwork::Side::Tool), NIMBREL_CLI_PATH,
                        "--data-dir", files.path().string(), "--config", tool.settingsFile().string(),
                        "watch", "--interval", "5", "--missing", "2", "--rounds", "3", "--json"},
                       {});
    std::vector<std::string> first;
    for (int i = 0; i < 2; ++i) {
        const auto line = watch.readLine();
        ASSERT_TRUE(line.has_value());
        first.push_back(describe(*line));
    }
    // The two devices may be reported in either order, so the list is sorted. The later list is
    // not, which makes its order part of the check.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"appear 00:1A:2B:00:00:20 198.18.0.20",
                                               "appear 00:1A:2B:00:00:21 198.18.0.21"}));
    ASSERT_EQ(net->stopSimulator(), 0) << net->simulatorErrors();
    ASSERT_EQ(net->startSimulator(kAfter), "");

    // With --missing 2, the device at .21 is silent in searches two and three, so its vanish comes
    // last. --rounds 3 ends the process and with it this loop.
    std::vector<std::string> later;
    while (const auto line = watch.readLine()) later.push_back(describe(*line));
    EXPECT_EQ(later, (std::vector<std::string>{"change 00:1A:2B:00:00:20 address 198.18.0.20>198.18.0.30",
                                               "appear 00:1A:2B:00:00:31 198.18.0.31",
                                               "vanish 00:1A:2B:00:00:21 198.18.0.21"}));
    EXPECT_EQ(watch.wait(), 0);
}

// Two devices answer with one MAC address: the watch says so once, with both addresses, and
// reports no change when the next search happens to list the other one.
TEST(WatchTest, ReportsTwoDevicesBehindOneMacAddressOnce) {
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.50/32", "198.18.0.51/32"};
    const auto net = startTestNetwork(layout, R"({"devices":[
      {"ip":"198.18.0.50","mac":"00:1A:2B:00:00:50"},
      {"ip":"198.18.0.51","mac":"00:1A:2B:00:00:50","firmware":"2.0"}]})");
    if (net == nullptr) return;
    TempDir files;
    const NimbrelTool tool(*net, files.path(), "utility-pw-1");
    ASSERT_EQ(tool.prepare("[ZrnSearch]\ncnt=1\n").exitCode, 0);

    const RunResult r = tool.run({"watch", "--interval", "1", "--rounds", "3", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> kinds;
    Json::Value duplicate;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        Json::Value event;
        Json::CharReaderBuilder reader;
        std::string errors;
        const std::unique_ptr<Json::CharReader> parser(reader.newCharReader());
        ASSERT_TRUE(parser->parse(line.data(), line.data() + line.size(), &event, &errors)) << line;
        kinds.push_back(event["event"].asString());
        if (event["event"] == "duplicate") duplicate = event;
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"appear", "duplicate"})) << r.out;
    EXPECT_EQ(duplicate["mac"].asString(), "00:1A:2B:00:00:50");
    std::vector<std::string> addresses;
    for (const Json::Value& address : duplicate["addresses"]) addresses.push_back(address.asString());
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"198.18.0.50", "198.18.0.51"}));
    // Standard error keeps the search's own notice.
    EXPECT_NE(r.err.find("MAC address 00:1A:2B:00:00:50 answered from "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace nimbrel::test

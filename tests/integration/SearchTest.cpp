// `nimbrel search` against simulated devices, both inside namespaces the test makes itself.

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestNetwork.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;
using Side = TestNetwork::Side;

// Far longer than the searches here need; it only keeps a hanging tool from holding up the whole
// test run.
constexpr auto kSearchTimeout = 60s;
constexpr const char* kDuplicateWarning =
    "Duplicate IPs are detected. Please make sure every device has unique IP address.";

// A test calls `bringUp` first, then `search` as often as it needs, and `stopAndReadRecord` at
// most once at the end, since that stops the simulator. What the tool printed and what the
// simulator recorded are two separate views of the same search.
class SearchTest : public ::testing::Test {
  protected:
    /// Builds the namespaces and starts the simulator. False when the test cannot go on: then it
    /// is skipped (no namespaces on this machine) or has failed.
    bool bringUp(const TestNetwork::Layout& layout, const std::string& simulatorConfig) {
        // An empty settings file of its own: the defaults, and nothing of the machine's.
        std::ofstream(toolFiles_.path() / "nimbrel.conf").flush();
        net_ = startTestNetwork(layout, simulatorConfig);
        // Callers return at once on false, since `search` and `stopAndReadRecord` both use `net_`.
        return net_ != nullptr;
    }

    /// Runs `nimbrel search ARGS` in the tool's namespace with its own data folder and settings
    /// file, so nothing of the machine's own settings leaks in.
    RunResult search(const std::vector<std::string>& args) {
        std::vector<std::string> argv{NIMBREL_CLI_PATH,
                                      "--data-dir",
                                      toolFiles_.path().string(),
                                      "--config",
                                      (toolFiles_.path() / "nimbrel.conf").string(),
                                      "search"};
        // Appended after the subcommand, so a test can pass only options of `search` and not the
        // global ones before it.
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = net_->run(Side::Tool, argv, kSearchTimeout);
        // The result is returned even after a timeout, so the caller's own checks fail too and
        // print what the tool had written.
        EXPECT_FALSE(r.timedOut) << "nimbrel search did not finish";
        return r;
    }

    /// The devices of a `--json` search, keyed by MAC text; fails the test on unreadable output.
    static std::map<std::string, Json::Value> devicesByMac(const RunResult& r, std::size_t* count = nullptr) {
        // The map alone would hide a device listed twice, because the later entry replaces the
        // earlier one. Such a list of two gives a map of one but a `count` of 2, so tests that
        // care about duplicates ask for `count`.
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value array;
        std::string errors;
        std::map<std::string, Json::Value> byMac;
        if (!reader->parse(r.out.data(), r.out.data() + r.out.size(), &array, &errors) || !array.isArray()) {
            // `count` is left alone on this path; callers start it at 0, so it agrees with the
            // empty map.
            ADD_FAILURE() << "not a JSON array: " << errors << "\nstdout: " << r.out << "\nstderr: " << r.err;
            return byMac;
        }
        for (const Json::Value& device : array) byMac[device["macText"].asString()] = device;
        if (count != nullptr) *count = array.size();
        return byMac;
    }

    /// The requests the simulator recorded, in arrival order. Stops it first, so nothing is still
    /// on its way.
    std::vector<Json::Value> stopAndReadRecord() {
        // Stopping comes before reading, or requests still being handled could be missing from the
        // list.
        EXPECT_EQ(net_->stopSimulator(), 0) << "simulator did not stop cleanly: " << net_->simulatorErrors();
        return net_->recordLines();
    }

    std::unique_ptr<TestNetwork> net_;
    TempDir toolFiles_;
};

// The test fills this by position, so the order of the fields must match the rows of its table.
struct ExpectedDevice {
    std::string macText;
    std::string modelName;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string firmwareVersion;
    int capabilityFlags;
    std::string interfaceName;
};

TEST_F(SearchTest, FindsDevicesOfBothSubnetsWithTheirFields) {
    TestNetwork::Layout layout;
    // The first address is the simulator's own and belongs to no device. The last two put devices
    // on a second subnet, which the tool's own address is not part of.
    layout.simAddresses = {"198.18.0.2/24",  "198.18.0.10/32", "198.18.0.11/32", "198.18.0.12/32",
                           "198.18.0.13/32", "198.18.5.10/24", "198.18.5.11/24"};
    // The enciphered version is longer than one cipher block, so both overlapping blocks count.
    const std::string config = R"({"devices":[
      {"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01","model":"ZR-5000","mask":"255.255.255.0",
       "gateway":"198.18.0.254","dns1":"198.18.0.53","dns2":"198.18.0.54","firmware":"1.4.2"},
      {"ip":"198.18.0.11","mac":"00:1A:2B:00:00:02","model":"ZR-7000","flags":17,"firmware":"2.10.3-build.0417"},
      {"ip":"198.18.0.12","mac":"00:1A:2B:00:00:03","model":"ZC-210","flags":5,"interfaceName":"ath0",
       "firmware":"3.0.1"},
      {"ip":"198.18.0.13","mac":"00:1A:2B:00:00:04","answerTo":"broadcast","firmware":"1.4.2"},
      {"ip":"198.18.5.10","mac":"00:1A:2B:00:00:05","gateway":"198.18.5.1","firmware":"1.5.0"},
      {"ip":"198.18.5.11","mac":"00:1A:2B:00:00:06","mask":"255.255.0.0","answerTo":"broadcast",
       "flags":21,"interfaceName":"wlan1","firmware":"4.2.0-rc1"}]})";
    if (!bringUp(layout, config)) return;

    // One retry means two rounds of requests, so every device has two chances to answer and must
    // still be listed once.
    const RunResult r = search({"--retry-count", "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t count = 0;
    const auto found = devicesByMac(r, &count);

    const std::vector<ExpectedDevice> expected = {
        {"00:1A:2B:00:00:01", "ZR-5000", "198.18.0.10", "255.255.255.0", "198.18.0.254", "198.18.0.53",
         "198.18.0.54", "1.4.2", 1, "br0"},
        {"00:1A:2B:00:00:02", "ZR-7000", "198.18.0.11", "255.255.255.0", "", "", "", "2.10.3-build.0417", 17,
         "br0"},
        {"00:1A:2B:00:00:03", "ZC-210", "198.18.0.12", "255.255.255.0", "", "", "", "3.0.1", 5, "ath0"},
        {"00:1A:2B:00:00:04", "ZR-5000", "198.18.0.13", "255.255.255.0", "", "", "", "1.4.2", 1, "br0"},
        {"00:1A:2B:00:00:05", "ZR-5000", "198.18.5.10", "255.255.255.0", "198.18.5.1", "", "", "1.5.0", 1,
         "br0"},
        {"00:1A:2B:00:00:06", "ZR-5000", "198.18.5.11", "255.255.0.0", "", "", "", "4.2.0-rc1", 21, "wlan1"},
    };
    // Compares the length of the printed list, so an extra or repeated device fails even though
    // the loop below looks only for the expected ones.
    EXPECT_EQ(count, expected.size()) << r.out;
    for (const ExpectedDevice& e : expected) {
        SCOPED_TRACE(e.macText);
        const auto it = found.find(e.macText);
        // Ends the test here, because the lines below dereference the iterator.
        ASSERT_NE(it, found.end()) << "not found; stdout: " << r.out;
        const Json::Value& d = it->second;
        EXPECT_EQ(d["modelName"].asString(), e.modelName);
        EXPECT_EQ(d["ipAddress"].asString(), e.ipAddress);
        EXPECT_EQ(d["subnetMask"].asString(), e.subnetMask);
        EXPECT_EQ(d["gateway"].asString(), e.gateway);
        EXPECT_EQ(d["dns1"].asString(), e.dns1);
        EXPECT_EQ(d["dns2"].asString(), e.dns2);
        // The tool's own address, the same for the devices of both subnets.
        EXPECT_EQ(d["hostIp"].asString(), "198.18.0.1");
        EXPECT_EQ(d["firmwareVersion"].asString(), e.firmwareVersion);
        EXPECT_EQ(d["capabilityFlags"].asInt(), e.capabilityFlags);
        EXPECT_EQ(d["interfaceName"].asString(), e.interfaceName);
        // The type is tested first, since `asBool` would also turn a number into a boolean and
        // hide a wrong type in the output.
        EXPECT_TRUE(d["locked"].isBool() && d["locked"].asBool());
    }
}

TEST_F(SearchTest, BroadcastSearchSendsRetryCountPlusOneRequestsFromEveryAddress) {
    TestNetwork::Layout layout;
    // Two addresses on the same subnet, so the requests can be told apart only by their source
    // address.
    layout.toolAddresses = {"198.18.0.1/24", "198.18.0.3/24"};
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.10/32"};
    if (!bringUp(layout, R"({"devices":[{"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01"}]})")) return;

    // Five retries after the first request give six rounds, a second apart.
    const RunResult r = search({"--retry-count", "5", "--retry-interval", "1000", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(devicesByMac(r).count("00:1A:2B:00:00:01"), 1U) << r.out;

    // Counted by source rather than in total: twelve requests that all came from one address would
    // be wrong.
    std::map<std::string, int> perSource;
    for (const Json::Value& request : stopAndReadRecord()) {
        const std::string from = request["from"].asString();
        ++perSource[from];
        EXPECT_EQ(request["to"].asString(), "255.255.255.255") << from;
        EXPECT_EQ(request["fromPort"].asInt(), 15802) << from;
        EXPECT_EQ(request["length"].asInt(), 68) << from;
        EXPECT_EQ(request["command"].asInt(), 0) << from;
        // Each socket writes its own address into its request.
        EXPECT_EQ(request["requestIp"].asString(), from);
    }
    // Comparing whole maps also fails on a source that is not expected, not only on a wrong count.
    EXPECT_EQ(perSource, (std::map<std::string, int>{{"198.18.0.1", 6}, {"198.18.0.3", 6}}));
}

// Devices inside and around the targets; .21 and .23 are addresses without a device, so the
// simulator sees (and records) the requests sent to them.
TestNetwork::Layout targetedLayout() {
    // The simulator must own even the addresses without a device, or requests to them would never
    // arrive and could not be recorded. The devices at .10, .12 and .30 lie outside the targets
    // and show whether a search reaches too far.
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24",  "198.18.0.10/32", "198.18.0.11/32", "198.18.0.12/32",
                           "198.18.0.20/32", "198.18.0.21/32", "198.18.0.22/32", "198.18.0.23/32",
                           "198.18.0.24/32", "198.18.0.30/32"};
    return layout;
}

constexpr const char* kTargetedDevices = R"({"devices":[
  {"ip":"198.18.0.10","mac":"00:1A:2B:00:00:10"}, {"ip":"198.18.0.11","mac":"00:1A:2B:00:00:11"},
  {"ip":"198.18.0.12","mac":"00:1A:2B:00:00:12"}, {"ip":"198.18.0.20","mac":"00:1A:2B:00:00:20"},
  {"ip":"198.18.0.22","mac":"00:1A:2B:00:00:22"}, {"ip":"198.18.0.24","mac":"00:1A:2B:00:00:24"},
  {"ip":"198.18.0.30","mac":"00:1A:2B:00:00:30"}]})";

// Keeps the arrival order and repeated addresses, so a test can compare whole rounds. The source
// is checked on the way, because these layouts give the tool a single address.
std::vector<std::string> destinations(const std::vector<Json::Value>& record) {
    std::vector<std::string> to;
    for (const Json::Value& request : record) {
        EXPECT_EQ(request["from"].asString(), "198.18.0.1");
        to.push_back(request["to"].asString());
    }
    return to;
}

TEST_F(SearchTest, SingleAddressSearchFindsOnlyThatDevice) {
    if (!bringUp(targetedLayout(), kTargetedDevices)) return;

    // A retry is allowed here on purpose: the record must show that the second request was not
    // sent once the device had answered.
    const RunResult r = search({"--ip", "198.18.0.11", "--retry-count", "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t count = 0;
    const auto found = devicesByMac(r, &count);
    EXPECT_EQ(count, 1U) << r.out;
    // Stops the test when the device is missing, since `at` below would throw.
    ASSERT_EQ(found.count("00:1A:2B:00:00:11"), 1U) << r.out;
    EXPECT_EQ(found.at("00:1A:2B:00:00:11")["ipAddress"].asString(), "198.18.0.11");

    // A single request to the target, nothing broadcast, and no second cycle once it answered.
    EXPECT_EQ(destinations(stopAndReadRecord()), (std::vector<std::string>{"198.18.0.11"}));
}

TEST_F(SearchTest, RangeSearchAsksEveryAddressOfTheRangeEachCycle) {
    if (!bringUp(targetedLayout(), kTargetedDevices)) return;

    // The range takes in both ends. Of its five addresses, .20, .22 and .24 have devices, hence
    // three results.
    const RunResult r = search({"--range", "198.18.0.20", "198.18.0.24", "--retry-count", "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t count = 0;
    const auto found = devicesByMac(r, &count);
    EXPECT_EQ(count, 3U) << r.out;
    for (const char* mac : {"00:1A:2B:00:00:20", "00:1A:2B:00:00:22", "00:1A:2B:00:00:24"}) {
        EXPECT_EQ(found.count(mac), 1U) << mac << " missing: " << r.out;
    }

    // Two cycles, each going once through the range in ascending order, empty addresses included.
    const std::vector<std::string> cycle = {"198.18.0.20", "198.18.0.21", "198.18.0.22", "198.18.0.23",
                                            "198.18.0.24"};
    // Two rounds of five make ten destinations. The comparison is of the whole sequence, so a
    // request out of order, a skipped empty address or a stray broadcast fails it.
    std::vector<std::string> expected = cycle;
    expected.insert(expected.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(destinations(stopAndReadRecord()), expected);
}

TEST_F(SearchTest, DeviceAnsweringEveryCycleIsListedOnce) {
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.10/32"};
    if (!bringUp(layout, R"({"devices":[{"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01"}]})")) return;

    // Three retries give four requests, so the tool gets four answers with the same MAC address
    // and has to merge them.
    const RunResult r = search({"--retry-count", "3", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t count = 0;
    const auto found = devicesByMac(r, &count);
    EXPECT_EQ(count, 1U) << r.out;
    EXPECT_EQ(found.count("00:1A:2B:00:00:01"), 1U) << r.out;
    // Four requests reached the device, so it did answer four times.
    EXPECT_EQ(stopAndReadRecord().size(), 4U);
}

// The four faulty devices and the good one answer the same search, so a faulty answer must neither
// be listed nor keep the good one from being found.
TEST_F(SearchTest, MalformedAnswersAreDroppedWhileAGoodDeviceIsFound) {
    struct Case {
        const char* malformed;
        const char* mac;
    };
    // Each kind breaks exactly one acceptance rule of an otherwise good answer.
    const std::vector<Case> cases = {{"short", "00:1A:2B:00:00:21"},
                                     {"badSectionLength", "00:1A:2B:00:00:22"},
                                     {"badKind", "00:1A:2B:00:00:23"},
                                     {"badCommand", "00:1A:2B:00:00:24"}};
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.10/32"};
    Json::Value devices(Json::arrayValue);
    Json::Value good;
    good["ip"] = "198.18.0.10";
    good["mac"] = "00:1A:2B:00:00:10";
    devices.append(good);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Addresses run from .21 to .24 in the order of the table, so the last number matches the
        // end of each MAC address.
        const std::string ip = "198.18.0." + std::to_string(21 + i);
        // Each device also needs its address in the simulator's namespace, so the layout grows
        // together with the configuration.
        layout.simAddresses.push_back(ip + "/32");
        Json::Value bad;
        bad["ip"] = ip;
        bad["mac"] = cases[i].mac;
        bad["malformed"] = cases[i].malformed;
        devices.append(bad);
    }
    Json::Value config;
    config["devices"] = devices;
    if (!bringUp(layout, config.toStyledString())) return;

    const RunResult r = search({"--retry-count", "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t count = 0;
    const auto found = devicesByMac(r, &count);
    EXPECT_EQ(count, 1U) << r.out;
    EXPECT_EQ(found.count("00:1A:2B:00:00:10"), 1U) << r.out;
    // The count of 1 above already rules out extra entries; this names the kind of answer that
    // slipped through.
    for (const Case& c : cases) EXPECT_EQ(found.count(c.mac), 0U) << c.malformed << " answer was accepted";
}

TEST_F(SearchTest, DevicesSharingAnAddressAreBothListedWithAWarning) {
    TestNetwork::Layout layout;
    // A single address serves both devices, which differ only in their MAC address.
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.40/32"};
    if (!bringUp(layout, R"({"devices":[{"ip":"198.18.0.40","mac":"00:1A:2B:00:00:01"},
                                        {"ip":"198.18.0.40","mac":"00:1A:2B:00:00:02"}]})")) {
        return;
    }

    const RunResult r = search({"--retry-count", "1", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t count = 0;
    const auto found = devicesByMac(r, &count);
    // Devices are told apart by MAC address. If the list went by IP address, one of the two would
    // vanish and the count would be 1.
    EXPECT_EQ(count, 2U) << r.out;
    for (const char* mac : {"00:1A:2B:00:00:01", "00:1A:2B:00:00:02"}) {
        ASSERT_EQ(found.count(mac), 1U) << mac << " missing: " << r.out;
        EXPECT_EQ(found.at(mac)["ipAddress"].asString(), "198.18.0.40");
    }
    EXPECT_NE(r.err.find(kDuplicateWarning), std::string::npos) << r.err;
    // Standard output has to stay parseable JSON, so the warning belongs on standard error alone.
    EXPECT_EQ(r.out.find(kDuplicateWarning), std::string::npos) << "warning must not mix into the JSON";
}

// Covers an end below its start, ends in different networks, and the host numbers 0 and 255 at
// either end of the range.
TEST_F(SearchTest, InvalidRangeIsRefusedBeforeAnyRequest) {
    struct Case {
        const char* start;
        const char* end;
        const char* message;
    };
    // How far apart the ends are decides the message. A different third number, 198.18.0 against
    // 198.18.1, gives "incorrect", while a different second number, 198.18 against 198.19, gives
    // "not in class C".
    const std::vector<Case> cases = {
        {"198.18.0.20", "198.18.0.10", "IP range is incorrect."},
        {"198.18.0.10", "198.18.1.20", "IP range is incorrect."},
        {"198.18.0.10", "198.19.0.20", "IP Range is not in class C."},
        {"198.18.0.0", "198.18.0.10", "IP is invalid."},
        {"198.18.0.10", "198.18.0.255", "IP is invalid."},
    };
    TestNetwork::Layout layout;
    layout.simAddresses = {"198.18.0.2/24", "198.18.0.10/32"};
    // The device at .10 is an end of four of the five ranges, so a range that was searched in
    // spite of the error would meet a real device.
    if (!bringUp(layout, R"({"devices":[{"ip":"198.18.0.10","mac":"00:1A:2B:00:00:01"}]})")) return;

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
        const RunResult r = search({"--range", c.start, c.end, "--retry-count", "1", "--json"});
        // Only failure is required here; the message below tells one reason from another.
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Read once after the loop, since reading stops the simulator. The one record covers all five
    // ranges.
    EXPECT_TRUE(stopAndReadRecord().empty()) << "a refused range sent requests";
}

}  // namespace
}  // namespace nimbrel::test

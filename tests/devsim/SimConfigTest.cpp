/*
 * Runs JSON texts through SimConfig::parse and checks both sides of its limits. The first test
 * walks a table of bad configurations and wants a SimConfig::Error whose text holds the expected
 * part, in many rows the path of the faulty key. The second parses texts that sit on the limits
 * and looks at the devices that come out. Small builders supply the deep nesting and the fleets,
 * so each row shows just the number that matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "devsim/SimConfig.h"

namespace nimbrel::devsim {
namespace {

// Writes all openings before all closings: "[" and "]" at depth 2 give "[[]]". With an object
// opening such as {"a": the innermost pair holds no value, so that text is not valid JSON at its
// core and the depth error has to come before the parser gets there.
std::string nested(const std::string& open, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// Gives one fleet object, which callers use alone as the value of generate or as an element of an
// array there.
std::string fleet(int count, const std::string& ipStart) {
    return R"({"count":)" + std::to_string(count) + R"(,"ipStart":")" + ipStart +
           R"(","macPrefix":"02:5A:00"})";
}

const std::string kDevice = R"({"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01"})";

TEST(SimConfig, RefusesWhatWouldCrashOrExhaustTheSimulatorWithAConfigurationError) {
    struct Case {
        const char* name;
        std::string json;
        std::string error;  // a part of the error text
    };
    // The path follows the shape of the input: generate[1].count for the second of two fleets,
    // generate.count for a lone object. The totals are 65536 + 65536 = 131072 and 1 + 65536 =
    // 65537, the file size is 2^40 + 1, and the long macText has 20 characters against 17.
    const Case cases[] = {
        {"deep arrays", R"({"devices":)" + nested("[", "]", 100000) + "}", "nested deeper than"},
        {"deep objects in a value",
         R"({"devices":[{"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01","values":)" +
             nested(R"({"a":)", "}", 5000) + "}]}",
         "nested deeper than"},
        {"fleets adding up past the total",
         R"({"generate":[)" + fleet(65536, "10.0.0.1") + "," + fleet(65536, "11.0.0.1") + "]}",
         "generate[1].count: the configuration would hold more than 65536 devices"},
        {"a fleet on top of listed devices",
         R"({"devices":[)" + kDevice + R"(],"generate":)" + fleet(65536, "10.0.0.1") + "}",
         "generate.count: the configuration would hold more than 65536 devices"},
        {"a lease that is no address", R"({"dhcpPool":["198.18.0.300"],"devices":[)" + kDevice + "]}",
         "dhcpPool[0]"},
        {"a TLS switch that is no boolean",
         R"({"devices":[{"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01","web":{"legacyTls":"yes"}}]})",
         "devices[0].web.legacyTls: expected true or false"},
        {"a header MAC that is no MAC",
         R"({"devices":[{"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01","headerMac":"00:1A:2B:00:00"}]})",
         "devices[0].headerMac: expected six hex pairs"},
        {"a file size past a terabyte",
         R"({"devices":[{"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01","web":{"fileBytes":1099511627777}}]})",
         "devices[0].web.fileBytes"},
        {"a certificate folder without a name", R"({"certificates":"","devices":[)" + kDevice + "]}",
         "certificates: expected a folder"},
        {"an answer slot that is not one",
         R"({"devices":[{"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01","answerSlots":{"model":"x"}}]})",
         "devices[0].answerSlots: unknown slot \"model\""},
        {"an answer slot text longer than its slot",
         R"({"devices":[{"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01","answerSlots":{"macText":"00:1A:2B:00:00:01:02"}}]})",
         "devices[0].answerSlots.macText: longer than 17 characters"},
    };
    for (const auto& c : cases) {
        try {
            SimConfig::parse(c.json);
            // Reached only when parse returns. The failure is not fatal, so the remaining rows
            // still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SimConfig::Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(SimConfig, AcceptsTheDeepestNestingAndTheLargestTotalTheFormatHas) {
    // The item objects lie nine levels deep, counting the outermost object as the first.
    const SimConfig withInterfaces = SimConfig::parse(
        R"({"devices":[{"ip":"198.18.0.11","mac":"00:1A:2B:00:00:01","interfaces":[{"name":"LAN","groups":[)"
        R"({"id":1,"name":"Status","items":[{"id":2,"label":"IP address","value":"198.18.0.11"}]}]}]}]})");
    // The lines below index the first device, so a wrong count has to end the test here.
    ASSERT_EQ(withInterfaces.devices().size(), 1u);
    ASSERT_TRUE(withInterfaces.devices()[0].interfaces);
    EXPECT_EQ(withInterfaces.devices()[0].interfaces->at(0).groups.at(0).items.at(0).label, "IP address");

    // 1 listed device + 65534 + 1 generated ones make exactly 65536. The second fleet has a single
    // device, so its start address must be the last in the list.
    const SimConfig full = SimConfig::parse(R"({"devices":[)" + kDevice + R"(],"generate":[)" +
                                            fleet(65534, "10.0.0.1") + "," + fleet(1, "11.0.0.1") + "]}");
    ASSERT_EQ(full.devices().size(), 65536u);
    EXPECT_EQ(full.devices().back().ip, "11.0.0.1");
}

}  // namespace
}  // namespace nimbrel::devsim

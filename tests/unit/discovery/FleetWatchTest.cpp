#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/discovery/FleetWatch.h"

namespace nimbrel {
namespace {

FleetEntry device(const std::string& mac, const std::string& address, const std::string& firmware = "1.0") {
    return {mac, address, "255.255.255.0", "ZR-5000", firmware, "br0"};
}

std::vector<std::string> described(const std::vector<FleetEvent>& events) {
    std::vector<std::string> out;
    for (const FleetEvent& e : events) {
        switch (e.kind) {
            case FleetEvent::Kind::Appear:
                out.push_back("appear " + e.entry.mac);
                break;
            case FleetEvent::Kind::Vanish:
                out.push_back("vanish " + e.entry.mac + " " + e.entry.address);
                break;
            case FleetEvent::Kind::Change:
                out.push_back("change " + e.entry.mac + " " + fleetFieldName(e.field) + " " + e.before + ">" +
                              e.after);
                break;
            case FleetEvent::Kind::Duplicate:
                out.push_back("duplicate " + e.entry.mac);
                break;
            case FleetEvent::Kind::Expire:
                out.push_back("expire " + e.entry.mac);
                break;
        }
    }
    return out;
}

TEST(FleetWatchTest, ReportsAppearChangeAndVanishAfterTheMissesInARow) {
    // Two misses in a row are needed here. B misses the third update, answers the fourth, then
    // misses the fifth and sixth, and only the sixth reports it gone.
    FleetWatch watch(2);
    using V = std::vector<std::string>;
    EXPECT_EQ(described(watch.update({device("A", "10.0.0.1"), device("B", "10.0.0.2")})),
              (V{"appear A", "appear B"}));
    EXPECT_EQ(described(watch.update({device("A", "10.0.0.1"), device("B", "10.0.0.2")})), V{});
    // One miss is not enough; an answer in between starts the count again.
    EXPECT_EQ(described(watch.update({device("A", "10.0.0.9", "1.1")})),
              (V{"change A address 10.0.0.1>10.0.0.9", "change A firmware 1.0>1.1"}));
    EXPECT_EQ(described(watch.update({device("A", "10.0.0.9", "1.1"), device("B", "10.0.0.2")})), V{});
    EXPECT_EQ(described(watch.update({device("A", "10.0.0.9", "1.1")})), V{});
    EXPECT_EQ(described(watch.update({device("A", "10.0.0.9", "1.1")})), (V{"vanish B 10.0.0.2"}));
    EXPECT_EQ(watch.size(), 1u);
    // Back again: a new appearance.
    EXPECT_EQ(described(watch.update({device("A", "10.0.0.9", "1.1"), device("B", "10.0.0.2")})),
              (V{"appear B"}));
}

TEST(FleetWatchTest, TheTableStaysWithinItsCapacity) {
    // One miss is enough to vanish and the table holds three. Each round brings ten new MACs, so
    // the three old entries must leave before the newcomers are counted: three get in and seven
    // overflow, 50 times over.
    FleetWatch watch(1, 3);
    for (int round = 0; round < 50; ++round) {
        std::vector<FleetEntry> seen;
        for (int i = 0; i < 10; ++i) seen.push_back(device(std::to_string(round * 10 + i), "10.0.0.1"));
        watch.update(seen);
        EXPECT_LE(watch.size(), 3u);
    }
    EXPECT_EQ(watch.overflowed(), 50u * 7u);
}

}  // namespace
}  // namespace nimbrel

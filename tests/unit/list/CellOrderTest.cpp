/*
 * Checks how list cells are ordered. The first test takes the sort kind from the column caption,
 * sorts shuffled cells with cellLess and compares the result with the expected order. The second
 * works directly on naturalCompare and checks the properties a sort depends on: different texts do
 * not compare equal, and swapping the arguments flips the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/list/CellOrder.h"
#include "engine/list/DeviceFields.h"

namespace nimbrel {
namespace {

struct Case {
    const char* caption;
    std::vector<std::string> shuffled;
    std::vector<std::string> sorted;
};

TEST(CellOrder, ColumnsSortByWhatTheirValuesMean) {
    const Case cases[] = {
        {"No.", {"10", "9", "100", "1"}, {"1", "9", "10", "100"}},
        {"No", {"2", "", "11"}, {"2", "11", ""}},
        {"IP address",
         {"198.18.0.100", "198.18.0.20", "10.0.0.1", "198.18.1.2", "not an address"},
         {"10.0.0.1", "198.18.0.20", "198.18.0.100", "198.18.1.2", "not an address"}},
        {"Subnet mask",
         {"255.255.255.0", "255.255.0.0", "255.0.0.0"},
         {"255.0.0.0", "255.255.0.0", "255.255.255.0"}},
        // By bytes: 0x10 after 0x9F, although "10" < "9F" in natural order would say otherwise.
        {"Device MAC address",
         {"00:1A:2B:00:00:10", "00:1a:2b:00:00:9f", "00:1A:2B:00:00:0A", "00:1A:2B:00:01:00"},
         {"00:1A:2B:00:00:0A", "00:1A:2B:00:00:10", "00:1a:2b:00:00:9f", "00:1A:2B:00:01:00"}},
        {"Firmware version",
         {"2.10", "2.9", "10.0", "2.9.1", "2.09b"},
         {"2.9", "2.9.1", "2.09b", "2.10", "10.0"}},
        {"Model name",
         {"zr-7000", "ZR-10000", "ZC-210", "ZR-500"},
         {"ZC-210", "ZR-500", "zr-7000", "ZR-10000"}},
        {"Protocol version", {"17", "5", "1"}, {"1", "5", "17"}},
    };
    for (const Case& c : cases) {
        const SortKind kind = sortKindFor(c.caption);
        std::vector<std::string> cells = c.shuffled;
        std::sort(cells.begin(), cells.end(),
                  [kind](const std::string& a, const std::string& b) { return cellLess(kind, a, b); });
        EXPECT_EQ(cells, c.sorted) << c.caption;
    }
}

TEST(CellOrder, NaturalOrderIsATotalOrder) {
    // Texts that differ only in case or leading zeros still have an order, both ways round.
    const std::pair<const char*, const char*> distinct[] = {{"ZR", "zr"}, {"2.09", "2.9"}, {"a1", "a01"}};
    for (const auto& [a, b] : distinct) {
        EXPECT_NE(naturalCompare(a, b), 0) << a << " " << b;
        // The results must mirror each other in value and not just in sign, so 1 one way demands
        // -1 the other way.
        EXPECT_EQ(naturalCompare(a, b), -naturalCompare(b, a)) << a << " " << b;
    }
    EXPECT_EQ(naturalCompare("2.10", "2.10"), 0);
    // Both numbers are too big for 64 bits, so digit runs cannot be compared by converting them.
    // The first has one digit fewer and must come first, although 9 sorts after 1 as text.
    EXPECT_LT(naturalCompare("99999999999999999999999", "100000000000000000000000"), 0);
}

}  // namespace
}  // namespace nimbrel

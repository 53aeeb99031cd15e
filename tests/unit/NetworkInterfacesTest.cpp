/*
 * Checks the IPv4 text conversions and the two queries that list the machine's interfaces. The
 * conversions are tried on fixed tables. The queries run in a private namespace that the test
 * first fills with extra addresses, an address label and an adapter without addresses;
 * queryAdapters must then group addresses by adapter and leave out loopback, while
 * queryAddressTable gives one row per address, loopback included.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/NetworkInterfaces.h"
#include "support/PrivateNetns.h"

namespace nimbrel {
namespace {

TEST(Ipv4Text, ParsesOnlyStrictDottedQuads) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> expected;
    };
    // An octet is one to three decimal digits with a value up to 255: "04" is 4, "0004" has too
    // many digits, and "999" has three but is too large. Signs, blanks, hex prefixes and empty
    // octets are refused.
    const Case cases[] = {
        {"1.2.3.4", 0x01020304u},         {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu}, {"198.18.0.1", 0xC6120001u},
        {"1.2.3.04", 0x01020304u},   // leading zeros are decimal
        {"010.0.0.1", 0x0A000001u},  // not octal
        {"1.2.3.0004", std::nullopt},     {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},      {"1.2.3.4.", std::nullopt},
        {"256.1.1.1", std::nullopt},      {"1.2.3.999", std::nullopt},
        {" 1.2.3.4", std::nullopt},       {"1.2.3.4 ", std::nullopt},
        {"1. 2.3.4", std::nullopt},       {"1..3.4", std::nullopt},
        {".1.2.3", std::nullopt},         {"a.b.c.d", std::nullopt},
        {"-1.2.3.4", std::nullopt},       {"+1.2.3.4", std::nullopt},
        {"0x1.2.3.4", std::nullopt},      {"", std::nullopt},
    };
    // The quotes in the message make leading and trailing blanks visible.
    for (const auto& c : cases) EXPECT_EQ(parseDottedIpv4(c.text), c.expected) << '"' << c.text << '"';
}

TEST(Ipv4Text, FormatsAndReadsBack) {
    for (const std::uint32_t address : {0u, 0xC6120001u, 0x0A00FF07u, 0xFFFFFFFFu}) {
        const std::string text = ipv4ToText(address);
        EXPECT_EQ(parseDottedIpv4(text), address) << text;
    }
    // A round trip alone would also pass if both directions reversed the octets, so one text is
    // pinned: C6.13.0A.05 is 198.19.10.5.
    EXPECT_EQ(ipv4ToText(0xC6130A05u), "198.19.10.5");
}

TEST(NetworkInterfaces, SeesAdaptersAndAddressesOfAPrivateNamespace) {
    const auto run = test::runInPrivateNetns([] {
        using test::runCommand;
        test::Checks check;
        const bool ready =
            runCommand({"ip", "link", "set", "dummy0", "address", "02:00:00:00:00:2a"}).status == 0 &&
            runCommand({"ip", "addr", "add", "198.19.7.9/16", "dev", "dummy0"}).status == 0 &&
            runCommand({"ip", "addr", "add", "198.18.1.1/24", "dev", "dummy0", "label", "dummy0:1"}).status ==
                0 &&
            test::addTestLink("bare0") && runCommand({"ip", "link", "set", "bare0", "up"}).status == 0;
        if (!check.expect(ready, "setup failed")) return check.failures();
        const int dummyIndex = test::linkIndex("dummy0");
        const int loIndex = test::linkIndex("lo");

        const auto adapters = queryAdapters();
        if (!check.expect(adapters.has_value(), "queryAdapters failed")) return check.failures();
        // Gives the end iterator when there is no such adapter, so callers must compare before
        // they dereference.
        const auto named = [&](const std::string& name) {
            return std::find_if(adapters->begin(), adapters->end(),
                                [&](const AdapterInfo& a) { return a.name == name; });
        };
        check.expect(named("lo") == adapters->end(), "loopback listed as an adapter");
        check.expect(named("dummy0:1") == adapters->end(), "address label listed as an adapter");
        const auto bare = named("bare0");
        // expect() returns its condition, so the inner check is reached only with a valid
        // iterator.
        if (check.expect(bare != adapters->end(), "adapter without addresses missing")) {
            check.expect(bare->addresses.empty(), "bare0 has addresses");
        }
        const auto dummy = named("dummy0");
        if (check.expect(dummy != adapters->end(), "dummy0 missing")) {
            check.expect(dummy->index == dummyIndex, "dummy0 index " + std::to_string(dummy->index));
            check.expect(dummy->mac == MacAddress{0x02, 0, 0, 0, 0, 0x2a}, "dummy0 hardware address");
            std::vector<std::pair<std::string, std::string>> seen;
            // The labelled address must be listed here, under dummy0 itself.
            for (const auto& e : dummy->addresses)
                seen.emplace_back(ipv4ToText(e.address), ipv4ToText(e.mask));
            // Sorting both sides' order into one keeps the test independent of the order in which
            // the addresses are reported.
            std::sort(seen.begin(), seen.end());
            const std::vector<std::pair<std::string, std::string>> expected = {
                {"198.18.0.1", "255.255.255.0"},
                {"198.18.1.1", "255.255.255.0"},
                {"198.19.7.9", "255.255.0.0"},
            };
            check.expect(seen == expected, "dummy0 addresses or masks differ");
        }

        const auto table = queryAddressTable();
        if (!check.expect(table.has_value(), "queryAddressTable failed")) return check.failures();
        // Each row becomes "address/mask@index", so one comparison covers all three fields.
        std::vector<std::string> rows;
        for (const auto& row : *table) {
            rows.push_back(ipv4ToText(row.address) + '/' + ipv4ToText(row.mask) + '@' +
                           std::to_string(row.index));
        }
        // This sorts as text, not by number, and the expected list below is written in that order.
        std::sort(rows.begin(), rows.end());
        const std::string at = '@' + std::to_string(dummyIndex);
        // The labelled address carries dummy0's own index, and bare0 has no row because it has no
        // address.
        std::vector<std::string> expected = {
            "127.0.0.1/255.0.0.0@" + std::to_string(loIndex),
            "198.18.0.1/255.255.255.0" + at,
            "198.18.1.1/255.255.255.0" + at,
            "198.19.7.9/255.255.0.0" + at,
        };
        std::string listed;
        for (const auto& row : rows) listed += row + ' ';
        check.expect(rows == expected, "address table: " + listed);
        return check.failures();
    });
    if (!run.available) GTEST_SKIP() << run.report;
    EXPECT_TRUE(run.passed) << run.report;
}

}  // namespace
}  // namespace nimbrel

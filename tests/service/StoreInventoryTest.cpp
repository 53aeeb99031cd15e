// The inventory on both back ends: watch rounds written and read back with their events, a round
// that fails leaving nothing, expiry as events, and the device list's filter, sorts and pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "engine/list/CellOrder.h"
#include "support/StoreBackends.h"

namespace nimbrel::store {
namespace {

using StoreInventoryTest = test::StoreBackendTest;

// Writes watch rounds to the inventory and reads them back as devices, events and sorted or
// filtered pages. Small builders supply plausible defaults, so each test spells out only the
// values it is about. Data enters through writeRound(), which takes a site, a time, the devices
// seen and the events; only expireDevices() changes it otherwise. Times are small plain numbers,
// which makes it easy to tell which round a stored value came from.
DeviceValues device(const std::string& mac, const std::string& address, const std::string& firmware = "1.0",
                    const std::string& name = "") {
    return {mac, "ZR-100", firmware, address, "255.255.0.0", name, "{}"};
}

// Fields a kind does not use stay empty: an appearance needs only the MAC, a change also names the
// field with its old and new value.
DeviceChange event(const std::string& mac, ChangeKind kind, const std::string& field = "",
                   const std::string& before = "", const std::string& after = "",
                   const std::string& reason = "") {
    return {mac, kind, field, before, after, reason};
}

// A condition left as nullopt does not restrict the result, so changesOf(std::nullopt) asks for
// the events of every site.
ChangeQuery changesOf(std::optional<std::string> site, std::optional<std::string> mac = std::nullopt,
                      std::optional<UnixTime> since = std::nullopt) {
    ChangeQuery query;
    query.site = std::move(site);
    query.mac = std::move(mac);
    query.since = since;
    return query;
}

// A limit of 0 asks for the whole list, as the larger tests do.
DeviceQuery listing(DeviceSort sort = DeviceSort::Mac, bool descending = false, std::size_t limit = 100,
                    std::size_t offset = 0) {
    DeviceQuery query;
    query.sort = sort;
    query.descending = descending;
    query.limit = limit;
    query.offset = offset;
    return query;
}

DeviceQuery filtered(const std::string& filter, std::size_t limit = 100, std::size_t offset = 0) {
    DeviceQuery query = listing(DeviceSort::Mac, false, limit, offset);
    query.filter = filter;
    return query;
}

// Keeps the order of the page, so the result can be checked for sorting as well as for content.
std::vector<std::string> macsOf(const DevicePage& page) {
    std::vector<std::string> macs;
    for (const StoredDevice& d : page.devices) macs.push_back(d.values.mac);
    return macs;
}

// For example, 300 gives 02:00:00:00:01:2C. The digits have a fixed width, so sorting the texts
// sorts the numbers, for values up to 65535.
std::string macNumber(int i) {
    char text[18];
    std::snprintf(text, sizeof text, "02:00:00:00:%02X:%02X", (i >> 8) & 0xff, i & 0xff);
    return text;
}

TEST_P(StoreInventoryTest, RoundsAreWrittenAndReadBackWithTheirEvents) {
    DeviceRepository& devices = store().devices();
    // The first MAC is in lower case both as a device and in its event. It is stored in upper
    // case, and the event still finds its device.
    devices.writeRound({"hq",
                        1000,
                        {{"aa:bb:cc:00:00:01", "ZR-100", "1.2", "198.18.0.10", "255.255.0.0", "door",
                          R"({"interface":"eth0"})"},
                         device("AA:BB:CC:00:00:02", "198.18.0.11")},
                        {event("aa:bb:cc:00:00:01", ChangeKind::Appeared),
                         event("AA:BB:CC:00:00:02", ChangeKind::Appeared)}});
    // The second device is missing from the devices seen and appears only in a Vanished event,
    // which must change its state without moving its last-seen time.
    devices.writeRound(
        {"hq",
         2000,
         {{"AA:BB:CC:00:00:01", "ZR-100", "1.3", "198.18.0.10", "255.255.0.0", "door", "{}"}},
         {event("AA:BB:CC:00:00:01", ChangeKind::Changed, "firmware", "1.2", "1.3"),
          event("AA:BB:CC:00:00:01", ChangeKind::Duplicate, "address", "198.18.0.10", "198.18.0.99"),
          event("AA:BB:CC:00:00:02", ChangeKind::Vanished, "", "", "", "missed 3 searches")}});
    // The same MAC at another site, written without events, so it adds a device but nothing to the
    // history.
    devices.writeRound({"lab", 2500, {device("AA:BB:CC:00:00:01", "198.19.0.1")}, {}});

    const auto first = devices.findDevice("hq", "aa:bb:cc:00:00:01");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->values.mac, "AA:BB:CC:00:00:01");
    EXPECT_EQ(first->values.firmware, "1.3");
    EXPECT_EQ(first->values.name, "door");
    // The new round replaces the values as a whole; the interface entry from the first round is
    // not merged in.
    EXPECT_EQ(first->values.valuesJson, "{}");
    // Later rounds move lastSeen only; firstSeen stays with the round that brought the device in.
    EXPECT_EQ(first->firstSeen, 1000);
    EXPECT_EQ(first->lastSeen, 2000);
    EXPECT_EQ(first->state, DeviceState::Present);
    const auto second = devices.findDevice("hq", "AA:BB:CC:00:00:02");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->state, DeviceState::Vanished);
    EXPECT_EQ(second->lastSeen, 1000);
    // One MAC at two sites is two devices.
    const auto other = devices.findDevice("lab", "AA:BB:CC:00:00:01");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->id, first->id);
    EXPECT_EQ(other->values.address, "198.19.0.1");
    EXPECT_EQ(devices.sites(), (std::vector<std::string>{"hq", "lab"}));

    const auto events = devices.changes(changesOf("hq"));
    // Two events from time 1000 and three from 2000, oldest first and in the order each round
    // listed them, which is what the indexes below rely on.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].change.kind, ChangeKind::Appeared);
    EXPECT_EQ(events[0].at, 1000);
    EXPECT_EQ(events[2].change.kind, ChangeKind::Changed);
    EXPECT_EQ(events[2].change.field, "firmware");
    EXPECT_EQ(events[2].change.before, "1.2");
    EXPECT_EQ(events[2].change.after, "1.3");
    EXPECT_EQ(events[2].at, 2000);
    EXPECT_EQ(events[3].change.kind, ChangeKind::Duplicate);
    EXPECT_EQ(events[3].change.after, "198.18.0.99");
    EXPECT_EQ(events[4].change.kind, ChangeKind::Vanished);
    EXPECT_EQ(events[4].mac, "AA:BB:CC:00:00:02");
    EXPECT_EQ(events[4].change.reason, "missed 3 searches");
    // The MAC is given in lower case and still matches the stored one: its appearance and its
    // vanishing.
    EXPECT_EQ(devices.changes(changesOf("hq", "aa:bb:cc:00:00:02")).size(), 2u);
    // The start time is inclusive: the three events at exactly 2000 count, and the round at lab
    // brought none.
    EXPECT_EQ(devices.changes(changesOf(std::nullopt, std::nullopt, 2000)).size(), 3u);

    // A device that answers again is present again.
    devices.writeRound({"hq",
                        3000,
                        {device("AA:BB:CC:00:00:02", "198.18.0.11")},
                        {event("AA:BB:CC:00:00:02", ChangeKind::Appeared)}});
    EXPECT_EQ(devices.findDevice("hq", "AA:BB:CC:00:00:02")->state, DeviceState::Present);
    // Vanishing did not erase the record, so the device returns with its original first-seen time.
    EXPECT_EQ(devices.findDevice("hq", "AA:BB:CC:00:00:02")->firstSeen, 1000);
}

TEST_P(StoreInventoryTest, LargeRoundKeepsEveryDeviceAndTheOrderOfItsEvents) {
    // More than one statement's worth of rows, and a remainder.
    constexpr int kDevices = 450;
    WatchRound round{"hq", 100, {}, {}};
    for (int i = 0; i < kDevices; ++i) {
        // The remainder keeps the last part of the address between 0 and 249. Addresses therefore
        // repeat, which is allowed because the MAC identifies a device.
        round.seen.push_back(device(macNumber(i), "198.18.1." + std::to_string(i % 250), std::to_string(i)));
        // Events run in the opposite direction to the devices, starting with number 449. Events
        // returned in MAC order, and not as written, would fail the last loop.
        round.changes.push_back(event(macNumber(kDevices - 1 - i), ChangeKind::Appeared));
    }
    store().devices().writeRound(round);
    const DevicePage page = store().devices().listDevices(listing(DeviceSort::Mac, false, 0));
    ASSERT_EQ(page.total, static_cast<std::size_t>(kDevices));
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_EQ(page.devices[i].values.mac, macNumber(i));
        EXPECT_EQ(page.devices[i].values.firmware, std::to_string(i));
    }
    const auto events = store().devices().changes(changesOf(std::nullopt));
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kDevices));
    for (int i = 0; i < kDevices; ++i) EXPECT_EQ(events[i].mac, macNumber(kDevices - 1 - i)) << i;
}

TEST_P(StoreInventoryTest, FailedRoundLeavesNothing) {
    DeviceRepository& devices = store().devices();
    // The state to fall back to: one device with firmware 1.0 and no events.
    devices.writeRound({"hq", 1000, {device("AA:BB:CC:00:00:01", "198.18.0.1", "1.0")}, {}});
    // The second device is written before the event for an unknown one fails the round.
    try {
        devices.writeRound(
            {"hq",
             2000,
             {device("AA:BB:CC:00:00:01", "198.18.0.1", "2.0"), device("AA:BB:CC:00:00:02", "198.18.0.2")},
             {event("AA:BB:CC:00:00:01", ChangeKind::Changed, "firmware", "1.0", "2.0"),
              event("AA:BB:CC:00:00:09", ChangeKind::Vanished)}});
        FAIL() << "a round with an event for an unknown device was written";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreErrorKind::NotFound);
        // The message has to name the device that was not found, so a failed round can be traced
        // to its cause.
        EXPECT_NE(std::string(error.what()).find("AA:BB:CC:00:00:09"), std::string::npos) << error.what();
    }
    // Nothing of the round remains: the known device keeps its firmware, the new one is absent,
    // and the valid Changed event that preceded the failing one is gone too.
    EXPECT_EQ(devices.findDevice("hq", "AA:BB:CC:00:00:01")->values.firmware, "1.0");
    EXPECT_FALSE(devices.findDevice("hq", "AA:BB:CC:00:00:02").has_value());
    EXPECT_TRUE(devices.changes(changesOf(std::nullopt)).empty());

    // Refused before any write: one MAC twice, a MAC missing, values that are not a JSON object.
    for (const WatchRound& bad :
         {WatchRound{"hq",
                     3000,
                     {device("aa:bb:cc:00:00:01", "1.1.1.1"), device("AA:BB:CC:00:00:01", "1.1.1.2")},
                     {}},
          WatchRound{"hq", 3000, {device("", "1.1.1.1")}, {}},
          WatchRound{"hq", 3000, {{"AA:BB:CC:00:00:03", "", "", "", "", "", "[1]"}}, {}},
          WatchRound{"", 3000, {device("AA:BB:CC:00:00:03", "1.1.1.1")}, {}}}) {
        // The two MACs of the first round differ only in letter case and count as one device; the
        // last round is refused for its empty site name. ADD_FAILURE lets the remaining rounds be
        // tried even if one is wrongly accepted.
        try {
            devices.writeRound(bad);
            ADD_FAILURE() << "a bad round was written";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreErrorKind::Invalid) << error.what();
        }
    }
    // Still only the device from the first write.
    EXPECT_EQ(devices.listDevices(listing()).total, 1u);
}

TEST_P(StoreInventoryTest, ExpiryIsAnEventWithItsReason) {
    DeviceRepository& devices = store().devices();
    // Both devices are seen at 100, but only the second again at 900, so a cutoff of 500 falls
    // between them.
    devices.writeRound(
        {"hq",
         100,
         {device("AA:BB:CC:00:00:01", "198.18.0.1"), device("AA:BB:CC:00:00:02", "198.18.0.2")},
         {}});
    devices.writeRound({"hq", 900, {device("AA:BB:CC:00:00:02", "198.18.0.2")}, {}});

    // 500 is the last-seen cutoff and 1000 the time recorded for the event. The device last seen
    // at 100 expires; the one seen at 900 stays present.
    const auto expired = devices.expireDevices("hq", 500, 1000, "not seen for 30 days");
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0].mac, "AA:BB:CC:00:00:01");
    EXPECT_EQ(expired[0].change.kind, ChangeKind::Expired);
    EXPECT_EQ(devices.findDevice("hq", "AA:BB:CC:00:00:01")->state, DeviceState::Expired);
    EXPECT_EQ(devices.findDevice("hq", "AA:BB:CC:00:00:02")->state, DeviceState::Present);
    const auto recorded = devices.changes(changesOf(std::nullopt, "AA:BB:CC:00:00:01"));
    // The rounds above carried no events, so the one found here was written by the expiry itself.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].change.kind, ChangeKind::Expired);
    EXPECT_EQ(recorded[0].change.reason, "not seen for 30 days");
    EXPECT_EQ(recorded[0].at, 1000);
    // Once: an expired device is not expired again.
    EXPECT_TRUE(devices.expireDevices("hq", 500, 1100, "again").empty());
    // A site without devices gives an empty result, not an error.
    EXPECT_TRUE(devices.expireDevices("nowhere", 500, 1100, "no site").empty());
    EXPECT_EQ(devices
                  .listDevices([] {
                      // Expired devices stay in the inventory and can be listed by their state.
                      DeviceQuery q;
                      q.state = DeviceState::Expired;
                      return q;
                  }())
                  .total,
              1u);
}

TEST_P(StoreInventoryTest, FilterTakesSqlMetacharactersLiterally) {
    DeviceRepository& devices = store().devices();
    // The names come in pairs that a pattern match would confuse: as a wildcard, "0%" would also
    // find "1000 up", and "door_" would also find "doorXa".
    const std::vector<std::pair<std::string, std::string>> named = {
        {"AA:00:00:00:00:01", "100% up"},      {"AA:00:00:00:00:02", "1000 up"},
        {"AA:00:00:00:00:03", "door_a"},       {"AA:00:00:00:00:04", "doorXa"},
        {"AA:00:00:00:00:05", "O'Brien"},      {"AA:00:00:00:00:06", "a;b"},
        {"AA:00:00:00:00:07", "x -- y"},       {"AA:00:00:00:00:08", "back\\slash"},
        {"AA:00:00:00:00:09", "Lobby Camera"},
    };
    WatchRound round{"hq", 100, {}, {}};
    for (const auto& [mac, name] : named) round.seen.push_back(device(mac, "198.18.1.1", "1.0", name));
    devices.writeRound(round);

    // An empty set means that the text must match nothing. The last case is a lower-case MAC
    // prefix that finds all nine devices, so the filter looks at the MAC as well as the name and
    // ignores letter case.
    const struct {
        std::string filter;
        std::set<std::string> macs;
    } cases[] = {
        {"%", {"AA:00:00:00:00:01"}},
        {"0%", {"AA:00:00:00:00:01"}},
        {"_", {"AA:00:00:00:00:03"}},
        {"door_", {"AA:00:00:00:00:03"}},
        {"'", {"AA:00:00:00:00:05"}},
        {"o'b", {"AA:00:00:00:00:05"}},
        {";", {"AA:00:00:00:00:06"}},
        {"--", {"AA:00:00:00:00:07"}},
        {"\\", {"AA:00:00:00:00:08"}},
        {"\\s", {"AA:00:00:00:00:08"}},
        {"lobby cam", {"AA:00:00:00:00:09"}},
        {"' OR '1'='1", {}},
        {"'; DROP TABLE devices; --", {}},
        {"%'--", {}},
        {"aa:00:00:00:00:0",
         {"AA:00:00:00:00:01", "AA:00:00:00:00:02", "AA:00:00:00:00:03", "AA:00:00:00:00:04",
          "AA:00:00:00:00:05", "AA:00:00:00:00:06", "AA:00:00:00:00:07", "AA:00:00:00:00:08",
          "AA:00:00:00:00:09"}},
    };
    for (const auto& c : cases) {
        const DevicePage page = devices.listDevices(filtered(c.filter, 0));
        const auto macs = macsOf(page);
        // Compared as sets because order is not the point here. The total is checked separately,
        // since it has to follow the same filter as the rows.
        EXPECT_EQ(std::set<std::string>(macs.begin(), macs.end()), c.macs) << "filter " << c.filter;
        EXPECT_EQ(page.total, c.macs.size()) << "filter " << c.filter;
    }
    // A filter never matches across two columns: "up" ends the name, "255" starts the mask.
    EXPECT_EQ(devices.listDevices(filtered("up255")).total, 0u);
    // All nine devices are still there after the filters that contained SQL statements.
    EXPECT_EQ(devices.listDevices(listing()).total, named.size());
}

TEST_P(StoreInventoryTest, SortsAddressesByValueAndFirmwareInNaturalOrder) {
    DeviceRepository& devices = store().devices();
    devices.writeRound(
        {"hq",
         100,
         {device("AA:00:00:00:00:01", "198.18.0.10", "V2.0"),
          device("AA:00:00:00:00:02", "198.18.0.9", "1.10.0"),
          device("AA:00:00:00:00:03", "198.18.1.2", "1.9.2"), device("AA:00:00:00:00:04", "10.0.0.1", "1.2"),
          device("AA:00:00:00:00:05", "", "1.10"), device("AA:00:00:00:00:06", "no address", "1.009.3")},
         {}});
    const auto sorted = [&](DeviceSort sort, bool descending) {
        return macsOf(devices.listDevices(listing(sort, descending)));
    };
    EXPECT_EQ(sorted(DeviceSort::Address, false),
              (std::vector<std::string>{"AA:00:00:00:00:04", "AA:00:00:00:00:02", "AA:00:00:00:00:01",
                                        "AA:00:00:00:00:03", "AA:00:00:00:00:05", "AA:00:00:00:00:06"}));
    // Descending by value; what is no address still goes last.
    EXPECT_EQ(sorted(DeviceSort::Address, true),
              (std::vector<std::string>{"AA:00:00:00:00:03", "AA:00:00:00:00:01", "AA:00:00:00:00:02",
                                        "AA:00:00:00:00:04", "AA:00:00:00:00:06", "AA:00:00:00:00:05"}));
    // Digit runs compare as numbers: 1.9.2 precedes 1.009.3 because 9 equals 009 and then 2 is
    // less than 3. 1.10 precedes 1.10.0, which only continues it, and the text starting with a
    // letter goes last.
    EXPECT_EQ(sorted(DeviceSort::Firmware, false),
              (std::vector<std::string>{"AA:00:00:00:00:04", "AA:00:00:00:00:03", "AA:00:00:00:00:06",
                                        "AA:00:00:00:00:05", "AA:00:00:00:00:02", "AA:00:00:00:00:01"}));

    // The store's order of many versions is the device list's natural order.
    std::mt19937 random(7);
    // The set drops repeated texts, so the loop runs until there are 200 different versions. The
    // generator's fixed seed makes them the same in every run.
    std::set<std::string> versions;
    while (versions.size() < 200) {
        std::string v = random() % 4 == 0 ? "V" : "";
        const int parts = 1 + static_cast<int>(random() % 4);
        // The first number stays below 12 and the others below 120, so runs of one to three digits
        // meet and numeric order differs from text order. A result may look like V3.45.101b.
        for (int p = 0; p < parts; ++p) v += (p ? "." : "") + std::to_string(random() % (p == 0 ? 12 : 120));
        if (random() % 5 == 0) v += random() % 2 ? "-beta" : "b";
        versions.insert(v);
    }
    WatchRound round{"lab", 200, {}, {}};
    int i = 0;
    // MACs are handed out in the set's text order, so a store that sorted by MAC or by plain text
    // would give a different list from the natural order expected.
    for (const std::string& v : versions) round.seen.push_back(device(macNumber(i++), "198.18.2.1", v));
    devices.writeRound(round);
    std::vector<std::string> stored;
    for (const StoredDevice& d : devices
                                     .listDevices([] {
                                         DeviceQuery q = listing(DeviceSort::Firmware, false, 0);
                                         // Keeps out the six devices at hq, whose firmware would
                                         // otherwise mix into the comparison.
                                         q.site = "lab";
                                         return q;
                                     }())
                                     .devices)
        stored.push_back(d.values.firmware);
    std::vector<std::string> expected(versions.begin(), versions.end());
    std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        // The expected order comes from the comparison used for lists outside the store, so the
        // two cannot drift apart unnoticed.
        return cellLess(SortKind::Natural, a, b);
    });
    // No two of these texts are equal but for letter case or leading zeros, so the order is total.
    EXPECT_EQ(stored, expected);
}

TEST_P(StoreInventoryTest, PagesCoverTheListOnceWithItsTotal) {
    DeviceRepository& devices = store().devices();
    WatchRound round{"hq", 100, {}, {}};
    for (int i = 0; i < 25; ++i)
        round.seen.push_back(
            device(macNumber(i), "198.18.0." + std::to_string(250 - i), "1.0", i % 2 ? "odd" : "even"));
    devices.writeRound(round);

    std::vector<std::string> all;
    // With 25 devices and pages of ten, the offsets give 10, 10 and 5 rows, while the total stays
    // at 25 on each page.
    for (std::size_t offset : {0u, 10u, 20u}) {
        const DevicePage page = devices.listDevices(listing(DeviceSort::Address, false, 10, offset));
        EXPECT_EQ(page.total, 25u);
        EXPECT_EQ(page.devices.size(), offset == 20 ? 5u : 10u);
        // Pages are joined in the order read, so a device repeated or skipped at a page boundary
        // breaks the comparison below.
        for (const StoredDevice& d : page.devices) all.push_back(d.values.mac);
    }
    // Address order is the reverse of insertion here; every device once.
    std::vector<std::string> expected;
    for (int i = 24; i >= 0; --i) expected.push_back(macNumber(i));
    EXPECT_EQ(all, expected);

    const DevicePage odd = devices.listDevices(filtered("odd", 5, 10));
    // Twelve names match; skipping ten leaves two, fewer than the limit of five. The total counts
    // matches before paging.
    EXPECT_EQ(odd.total, 12u);
    EXPECT_EQ(odd.devices.size(), 2u);
    // An offset past the end is not an error: the page is empty but still reports the full total.
    const DevicePage past = devices.listDevices(listing(DeviceSort::Mac, false, 10, 40));
    EXPECT_EQ(past.total, 25u);
    EXPECT_TRUE(past.devices.empty());
}

// Supplies the back ends as parameters; without it the TEST_P bodies above would not run.
NIMBREL_STORE_BACKENDS(StoreInventoryTest);

}  // namespace
}  // namespace nimbrel::store

/*
 * Checks how named targets are turned down, cancelled or matched before a look-up touches the
 * network, and the subnet test that tells local addresses from others. The resolver tests run on a
 * fake network and count progress reports, where zero means that no step began; the rest call the
 * matching functions directly.
 */
#include <gtest/gtest.h>

#include "engine/discovery/TargetedSearch.h"
#include "engine/list/TargetResolver.h"
#include "support/EditIdentity.h"
#include "support/FakeNetworkSystem.h"
#include "support/RecordingPrompter.h"

namespace nimbrel {
namespace {

using test::ip;

TEST(TargetResolver, ABroadcastAddressIsRefusedBeforeAnySearch) {
    auto fake = std::make_unique<test::FakeNetworkSystem>();
    fake->addresses = std::vector<AddressRow>{{ip("198.18.0.1"), 3, ip("255.255.255.0")}};
    SearchManager manager(Settings{}, std::move(fake));
    test::RecordingPrompter prompter;
    TargetResolver resolver(manager, prompter, manager.settings());
    int reports = 0;
    resolver.onProgress([&](const LookupProgress&) { ++reports; });

    for (const char* broadcast : {"198.18.0.255", "255.255.255.255"}) {
        // The first target is an ordinary address, yet one broadcast among the targets refuses the
        // whole look-up, and the result names the one at fault.
        const TargetLookup lookup = resolver.resolve({"198.18.0.10", broadcast});
        EXPECT_EQ(lookup.outcome, TargetLookup::Outcome::Refused) << broadcast;
        EXPECT_EQ(lookup.refusedTarget, broadcast);
    }
    // No step began: no endpoint was opened, nothing was asked.
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST(TargetResolver, ACancelBeforeTheLookUpEndsItWithoutASearch) {
    SearchManager manager(Settings{}, std::make_unique<test::FakeNetworkSystem>());
    test::RecordingPrompter prompter;
    TargetResolver resolver(manager, prompter, manager.settings());
    int reports = 0;
    resolver.onProgress([&](const LookupProgress&) { ++reports; });
    // The cancel comes before resolve, which must honour it and not reset it on entry.
    resolver.cancel();
    EXPECT_EQ(resolver.resolve({"00:1A:2B:00:00:01"}).outcome, TargetLookup::Outcome::Cancelled);
    EXPECT_EQ(reports, 0);
}

TEST(TargetResolver, ANameMatchesTheAddressOrTheMacInAnyCase) {
    ZrnDevice device(Settings{});
    test::editIdentity(device, [](DeviceIdentity& id) {
        id.ipAddress = "198.18.0.10";
        id.macText = "00:1A:2B:00:00:0A";
    });
    const DeviceIdentity id = device.identity();
    struct Case {
        const char* name;
        bool matches;
    };
    for (const Case c :
         {Case{"198.18.0.10", true}, Case{"00:1a:2b:00:00:0a", true}, Case{"00:1A:2B:00:00:0A", true},
          Case{"198.18.0.1", false}, Case{"00:1A:2B:00:00:0B", false}, Case{"", false}}) {
        EXPECT_EQ(namesDevice(id, c.name), c.matches) << c.name;
    }
}

TEST(TargetResolver, OneSubnetTestWithTheLocalOrTheDevicesOwnMask) {
    const std::vector<AddressRow> local{{ip("127.0.0.1"), 1, ip("255.0.0.0")},
                                        {ip("198.18.0.1"), 3, ip("255.255.255.0")}};
    EXPECT_TRUE(onLocalNetwork(ip("198.18.0.77"), local));
    EXPECT_FALSE(onLocalNetwork(ip("198.18.5.10"), local));
    // A device that believes in a wider network holding a local one counts as local by its mask.
    EXPECT_TRUE(onLocalNetwork(ip("198.18.5.10"), local, ip("255.255.0.0")));
    EXPECT_FALSE(onLocalNetwork(ip("198.18.5.10"), local, ip("255.255.255.0")));
    // With no local addresses there is nothing to share a network with.
    EXPECT_FALSE(onLocalNetwork(ip("198.18.0.77"), {}));
}

}  // namespace
}  // namespace nimbrel

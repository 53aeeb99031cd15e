// The rollout plan: canaries by count or by name, devices at the version left out, groups of ten.

#include <gtest/gtest.h>

#include "engine/device/ZrnDevice.h"
#include "engine/discovery/SearchManager.h"
#include "engine/upgrade/UpgradeSequence.h"
#include "support/EditIdentity.h"
#include "support/FakeNetworkSystem.h"

namespace nimbrel {
namespace {

class UpgradeSequenceTest : public ::testing::Test {
  protected:
    UpgradeSequenceTest() : manager(Settings{}, std::make_unique<test::FakeNetworkSystem>()) {
        for (int n = 1; n <= 14; ++n) {
            auto device = std::make_shared<ZrnDevice>(manager.settings(), &manager);
            test::editIdentity(*device, [&](DeviceIdentity& id) {
                id.ipAddress = "198.18.0." + std::to_string(n);
                id.firmwareVersion = n % 5 == 0 ? "2.0.0" : "1.0.0";
            });
            devices.push_back(device);
        }
    }
    // Addresses in list order, so a comparison checks the order as well as the choice.
    static std::vector<std::string> ips(const Devices& list) {
        std::vector<std::string> out;
        for (const DevicePtr& device : list) out.push_back(device->identity().ipAddress);
        return out;
    }

    // Declared before the devices, which hold a pointer to it, so it is destroyed after the
    // fixture's list of them.
    SearchManager manager;
    Devices devices;
};

TEST_F(UpgradeSequenceTest, PlanTakesCanariesFromTheListOrByNameAndLeavesOutDevicesAtTheVersion) {
    UpgradeSequence::Options byCount;
    byCount.canaryCount = 2;
    byCount.skipVersion = "2.0.0";
    const auto counted = UpgradeSequence::plan(devices, byCount);
    EXPECT_EQ(ips(counted.canaries), (std::vector<std::string>{"198.18.0.1", "198.18.0.2"}));
    EXPECT_EQ(counted.rest.size(), 10u);  // 14, two canaries, two at 2.0.0
    ASSERT_EQ(counted.skipped.size(), 2u);
    // Index 4 is device 5, the first one at 2.0.0.
    EXPECT_EQ(counted.skipped[0].first, devices[4]);
    EXPECT_EQ(counted.skipped[0].second, "already at 2.0.0");
    // Devices 1 and 2 became canaries, so the rest begins with device 3: the plan keeps the list's
    // order.
    EXPECT_EQ(counted.rest.front(), devices[2]);

    UpgradeSequence::Options byName;
    byName.canaryDevices = {devices[9], devices[6]};  // the tenth is at 2.0.0, but no version is skipped
    const auto named = UpgradeSequence::plan(devices, byName);
    // The names were given as 10, then 7, but the canaries come out in the order of the device
    // list.
    EXPECT_EQ(ips(named.canaries), (std::vector<std::string>{"198.18.0.7", "198.18.0.10"}));
    EXPECT_EQ(named.rest.size(), 12u);
    EXPECT_TRUE(named.skipped.empty());

    // Twelve devices make one full group of ten and a second with the two left over.
    const auto groups = UpgradeSequence::groups(named.rest);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 10u);
    EXPECT_EQ(groups[1].size(), 2u);
}

TEST_F(UpgradeSequenceTest, CanariesPassOnlyWhenEveryOneCameBackWithAnotherVersion) {
    using Verdict = UpgradeSequence::Verdict;
    // The last two values are the version before and the version found afterwards; nullopt means
    // that no version came back.
    const Verdict changed{devices[0], "", "", "1.0.0", "2.0.0"};
    const Verdict same{devices[1], "", "", "1.0.0", "1.0.0"};
    const Verdict gone{devices[2], "", "", "1.0.0", std::nullopt};
    EXPECT_TRUE(UpgradeSequence::canariesPassed({changed}));
    EXPECT_FALSE(UpgradeSequence::canariesPassed({changed, same}));
    EXPECT_FALSE(UpgradeSequence::canariesPassed({changed, gone}));
    // No canaries is no proof, so an empty list does not pass.
    EXPECT_FALSE(UpgradeSequence::canariesPassed({}));
}

TEST_F(UpgradeSequenceTest, TheCountdownAfterTheRebootLastsTheWaitGiven) {
    // The first row shows the default wait of 45 seconds, the second a wait given by the caller.
    const struct {
        UpgradeWaits waits;
        int seconds;
    } cases[] = {{UpgradeWaits{}, 45}, {UpgradeWaits{.rebootWait = std::chrono::seconds(7)}, 7}};
    for (const auto& c : cases) {
        UpgradeSequence sequence(manager, FirmwareFile{}, c.waits);
        // Taken before the reboot, so the search time lies at least the full wait after it,
        // however slowly the call runs.
        const auto before = UpgradeSequence::Clock::now();
        sequence.reboot({});
        EXPECT_GE(sequence.searchAt() - before, std::chrono::seconds(c.seconds)) << c.seconds;
        // Measured from just before the start, slightly more than the wait may remain; the result
        // must not be rounded up to 46 or 8.
        EXPECT_EQ(sequence.secondsLeft(before), c.seconds);
        EXPECT_EQ(sequence.secondsLeft(sequence.searchAt()), 0);
    }
}

}  // namespace
}  // namespace nimbrel

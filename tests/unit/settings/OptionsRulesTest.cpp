/*
 * Checks how the texts typed into the options form become settings. checkOptions takes six texts,
 * the search-on-start choice and the settings to build on, and returns either the first field at
 * fault with a message or the merged settings. optionTexts goes the other way, which lets the
 * second test close the circle.
 */
#include <gtest/gtest.h>

#include "engine/settings/OptionsRules.h"

namespace nimbrel {
namespace {

TEST(OptionsRules, FirstInvalidOrOutOfRangeFieldStopsTheCheckWithItsRange) {
    struct Case {
        OptionTexts texts;
        bool ok;
        OptionField failed;
        const char* message;
    };
    // The texts stand in the order retry count, retry interval, connect timeout, upgrade timeout,
    // protocol timeout, multicast retry count. In the first case both abc and the interval 0 are
    // bad, yet the retry count alone is reported. The last two cases sit on the lower and upper
    // limits, which are allowed.
    const Case cases[] = {
        {{"abc", "0", "10", "500", "200", "3"},
         false,
         OptionField::RetryCount,
         "'abc' is not valid. Allowed: 1 to 100."},
        {{"-7", "1000", "10", "500", "200", "3"},
         false,
         OptionField::RetryCount,
         "'-7' is not valid. Allowed: 1 to 100."},
        {{"5", "1000", "10", "500", "200", "0"},
         false,
         OptionField::MulticastRetryCount,
         "'0' is not valid. Allowed: 1 to 100."},
        {{"5", "-2000", "10", "500", "200", "3"},
         false,
         OptionField::RetryInterval,
         "'-2000' is not valid. Allowed: 100 to 60000 ms."},
        {{"5", "1000", "", "500", "200", "3"},
         false,
         OptionField::ConnectTimeout,
         "'' is not valid. Allowed: 1 to 3600 s."},
        {{"5", "1000", "-1", "500", "200", "3"},
         false,
         OptionField::ConnectTimeout,
         "'-1' is not valid. Allowed: 1 to 3600 s."},
        {{"5", "1000", "10", "5x", "200", "3"},
         false,
         OptionField::UpgradeTimeout,
         "'5x' is not valid. Allowed: 1 to 86400 s."},
        {{"5", "1000", "10", "500", "99999999999", "3"},
         false,
         OptionField::ProtocolTimeout,
         "'99999999999' is not valid. Allowed: 10 to 60000 ms."},
        {{"5", "1000", "10", "500", "0", "3"},
         false,
         OptionField::ProtocolTimeout,
         "'0' is not valid. Allowed: 10 to 60000 ms."},
        {{"1", "100", "1", "1", "10", "1"}, true, OptionField::RetryCount, ""},
        {{"100", "60000", "3600", "86400", "60000", "100"}, true, OptionField::RetryCount, ""},
    };
    for (const Case& c : cases) {
        const OptionsCheck check = checkOptions(c.texts, true, Settings{});
        EXPECT_EQ(check.ok, c.ok) << c.message;
        // The failed field has no meaning after a success, so the RetryCount in the two good cases
        // is a filler that is not compared.
        if (!c.ok) {
            EXPECT_EQ(check.failed, c.failed) << c.message;
            EXPECT_EQ(check.message, c.message);
        }
    }
}

TEST(OptionsRules, AcceptedValuesReplaceOnlyTheOptions) {
    Settings base;
    // A value the form does not show; it must come through from the base settings.
    base.firstDefaultPassword = "site";
    const OptionsCheck check = checkOptions({"7", "2000", "30", "600", "250", "4"}, true, base);
    ASSERT_TRUE(check.ok);
    const Settings& s = check.settings;
    EXPECT_EQ(s.retryCount, 7);
    EXPECT_EQ(s.retryInterval, 2000);
    EXPECT_EQ(s.connectTimeout, 30);
    EXPECT_EQ(s.upgradeTimeout, 600);
    EXPECT_EQ(s.protocolTimeout, 250);
    EXPECT_EQ(s.multicastRetryCount, 4);
    EXPECT_TRUE(s.searchOnStart);
    EXPECT_EQ(s.firstDefaultPassword, "site");
    // Turning the settings back into texts must give what was typed, in the same field order.
    EXPECT_EQ(optionTexts(s), (OptionTexts{"7", "2000", "30", "600", "250", "4"}));
}

}  // namespace
}  // namespace nimbrel

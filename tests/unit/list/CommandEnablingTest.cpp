/*
 * Checks which commands are enabled for a selection of rows, a login mode and the previous command
 * states. Each table row feeds one selection to enableCommands and compares the flags it returns.
 * The previous states are an input because some selections leave a command as it was.
 */
#include <gtest/gtest.h>

#include "engine/list/CommandEnabling.h"

namespace nimbrel {
namespace {

SelectedRow row(bool locked, std::uint16_t flags = 1) {
    return {SelectedRow::Device{locked, flags}};
}
const SelectedRow kNoRecord{};

// The order of the rows counts. Unlocked rows with different flags settle the result, so a locked
// row after them changes nothing; a locked row that comes before the difference turns all five
// columns off.
TEST(CommandEnabling, SelectionRules) {
    struct Case {
        const char* what;
        std::vector<SelectedRow> selected;
        bool upgrade, refresh, refreshAll, web, locate;
    };
    const LoginMode management{false, true};
    // One selected device leaves refreshAll as it was, so the true in the one-device rows comes
    // from this starting state and not from the selection.
    CommandStates allOn;
    const Case cases[] = {
        {"nothing selected", {}, false, false, false, false, false},
        {"one unlocked", {row(false)}, true, true, true, true, true},
        {"one locked", {row(true)}, false, false, true, true, false},
        {"two unlocked, other flags", {row(false, 1), row(false, 3)}, true, false, true, false, false},
        {"locked first", {row(true), row(false)}, false, false, false, false, false},
        {"flags differ before a locked one",
         {row(false, 1), row(false, 3), row(true)},
         true,
         false,
         true,
         false,
         false},
        {"locked before flags differ",
         {row(false, 1), row(true, 1), row(false, 3)},
         false,
         false,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        const CommandStates s = enableCommands(c.selected, management, allOn);
        EXPECT_EQ(s.upgrade, c.upgrade) << c.what;
        // assignIp and reboot have no column of their own because they must follow upgrade, just
        // as telnet follows web below.
        EXPECT_EQ(s.assignIp, c.upgrade) << c.what;
        EXPECT_EQ(s.reboot, c.upgrade) << c.what;
        EXPECT_EQ(s.refresh, c.refresh) << c.what;
        EXPECT_EQ(s.refreshAll, c.refreshAll) << c.what;
        EXPECT_EQ(s.web, c.web) << c.what;
        EXPECT_EQ(s.telnet, c.web) << c.what;
        EXPECT_EQ(s.locate, c.locate) << c.what;
    }
}

TEST(CommandEnabling, OneDeviceKeepsRefreshAllAndARowWithoutRecordKeepsEverything) {
    CommandStates previous;
    previous.refreshAll = false;
    EXPECT_FALSE(enableCommands({row(false)}, {false, true}, previous).refreshAll);
    // An unlocked device would turn upgrade on and unlock off. Starting from the opposite values
    // shows that a row without a record recomputes neither.
    previous.upgrade = false;
    previous.unlock = true;
    const CommandStates s = enableCommands({kNoRecord}, {false, true}, previous);
    EXPECT_FALSE(s.upgrade);
    EXPECT_TRUE(s.unlock);
}

// In the first mode unlock follows the first selected row: locked then unlocked gives true, the
// reverse gives false. Reboot needs every selected row unlocked, and in the other mode all three
// commands stay off.
TEST(CommandEnabling, LoginModes) {
    struct Case {
        LoginMode mode;
        std::vector<SelectedRow> selected;
        bool unlock, options, reboot;
    };
    const Case cases[] = {
        {{false, true}, {row(true)}, true, true, false},
        {{false, true}, {row(false)}, false, true, true},
        {{false, true}, {row(false), row(true)}, false, true, false},
        {{false, true}, {row(true), row(false)}, true, true, false},
        {{false, true}, {}, false, true, false},
        {{true, false}, {row(true)}, false, false, false},
        {{true, false}, {row(false)}, false, false, false},
    };
    for (const Case& c : cases) {
        const CommandStates s = enableCommands(c.selected, c.mode, CommandStates{});
        EXPECT_EQ(s.unlock, c.unlock);
        EXPECT_EQ(s.options, c.options);
        EXPECT_EQ(s.reboot, c.reboot);
    }
}

}  // namespace
}  // namespace nimbrel

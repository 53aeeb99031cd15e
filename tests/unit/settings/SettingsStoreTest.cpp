/*
 * Checks how a settings file on disk turns into a Settings value and back. Most cases write the
 * text by hand into a fresh temporary directory, load it through SettingsStore and compare both
 * the fields and the returned list of problems. A bad value costs only its own key: the default
 * stays and one message names the key. The writing cases store one part, then read the file again
 * to show that the rest survived.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/settings/SettingsStore.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

TEST(SettingsStore, MissingFileGivesDefaults) {
    test::TempDir dir;
    Settings s;
    // A value other than the default, so the 200 expected below proves that loading resets the
    // field even when there is no file.
    s.protocolTimeout = 5;
    EXPECT_TRUE(SettingsStore(dir.path() / "none.conf").loadSettings(s).empty());
    EXPECT_EQ(s.retryCount, 5);
    EXPECT_EQ(s.retryInterval, 1000);
    EXPECT_EQ(s.connectTimeout, 10);
    EXPECT_EQ(s.upgradeTimeout, 500);
    EXPECT_EQ(s.multicastRetryCount, 3);
    EXPECT_EQ(s.protocolTimeout, 200);
    EXPECT_FALSE(SettingsStore(dir.path() / "none.conf").readSearchOnStart());
}

TEST(SettingsStore, ReadsValuesKeepsDefaultsForBadOnesAndReportsThem) {
    test::TempDir dir;
    const auto file = dir.path() / "nimbrel.conf";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // load reads the file.
    std::ofstream(file)
        << "[ZrnSearch]\ncnt=7\nrty=abc\ncon_t=-3\nmcast_rty=0\nprotocol_t=5\nsearch_start=1\n"
           "[Logins]\nfirstDefaultPassword=site-secret\n"
           "[Keys]\nkeySeed=00112233\n"
           "passwordMaskTable=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n";
    Settings s;
    const auto problems = SettingsStore(file).loadSettings(s);
    EXPECT_EQ(s.retryCount, 7);
    EXPECT_EQ(s.retryInterval, 1000);
    EXPECT_EQ(s.connectTimeout, 10);
    EXPECT_EQ(s.multicastRetryCount, 3);
    EXPECT_EQ(s.protocolTimeout, 200);
    EXPECT_TRUE(s.searchOnStart);
    EXPECT_EQ(s.firstDefaultPassword, "site-secret");
    EXPECT_EQ(s.secondDefaultPassword, "lusk");
    EXPECT_EQ(s.keySeed, Settings::defaultKeySeed());
    EXPECT_EQ(s.passwordMaskTable[31], 0x1f);
    const std::string at = file.string() + ": ";
    // The list is compared in order, and that order is not the file's: mcast_rty stands before
    // protocol_t above but is reported after it.
    EXPECT_EQ(problems,
              (std::vector<std::string>{at + "rty: not an integer",
                                        at + "con_t: -3 is out of range (Allowed: 1 to 3600 s.)",
                                        at + "protocol_t: 5 is out of range (Allowed: 10 to 60000 ms.)",
                                        at + "mcast_rty: 0 is out of range (Allowed: 1 to 100.)",
                                        at + "keySeed: expected 64 hexadecimal digits"}));
}

TEST(SettingsStore, DownloadLimitsAreReadAndAnUnusableOneKeepsItsDefault) {
    test::TempDir dir;
    const auto file = dir.path() / "nimbrel.conf";
    // 2199023255553 is 2^41 + 1, above the limit of 2^40; cut to 32 bits it would be 1 and pass as
    // valid.
    std::ofstream(file) << "[Web]\nmaxConfigSize=65536\nmaxInfoSize=0\nmaxDiagResultSize=2199023255553\n"
                           "maxDiagResults=7\nrequestTimeout=many\n";
    Settings s;
    const auto problems = SettingsStore(file).loadSettings(s);
    EXPECT_EQ(s.maxConfigSize, 65536);
    EXPECT_EQ(s.maxInfoSize, Settings{}.maxInfoSize);
    EXPECT_EQ(s.maxDiagResultSize, Settings{}.maxDiagResultSize);
    EXPECT_EQ(s.maxDiagResults, 7);
    EXPECT_EQ(s.requestTimeout, 300);
    const std::string at = file.string() + ": ";
    EXPECT_EQ(problems,
              (std::vector<std::string>{at + "maxInfoSize: expected a number from 1 to 1099511627776",
                                        at + "maxDiagResultSize: expected a number from 1 to 1099511627776",
                                        at + "requestTimeout: expected a number from 1 to 86400"}));
}

TEST(SettingsStore, StoredOptionsReadBackAndKeepOtherSections) {
    test::TempDir dir;
    const auto file = dir.path() / "sub" / "nimbrel.conf";
    // An output stream creates the file but not its directory.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "[Logins]\nsecondDefaultUser=root\n";
    Settings s;
    s.retryCount = 9;
    s.protocolTimeout = 350;
    s.multicastRetryCount = 2;
    s.searchOnStart = true;
    ASSERT_TRUE(SettingsStore(file).storeSearchOptions(s));
    // A fresh value, so what is expected below can only have come from the file.
    Settings back;
    EXPECT_TRUE(SettingsStore(file).loadSettings(back).empty());
    EXPECT_EQ(back.retryCount, 9);
    EXPECT_EQ(back.protocolTimeout, 350);
    EXPECT_EQ(back.multicastRetryCount, 2);
    EXPECT_TRUE(back.searchOnStart);
    EXPECT_EQ(back.secondDefaultUser, "root");
    EXPECT_TRUE(SettingsStore(file).readSearchOnStart());
}

TEST(SettingsStore, TheMainWindowsPlaceIsKeptBesideTheOptions) {
    test::TempDir dir;
    const auto file = dir.path() / "nimbrel.conf";
    std::ofstream(file) << "[ZrnSearch]\ncnt=7\n";
    const SettingsStore store(file);
    EXPECT_FALSE(store.readWindowPlace());
    ASSERT_TRUE(store.storeWindowPlace({40, 30, 1400, 700}));
    EXPECT_EQ(store.readWindowPlace(), (WindowPlace{40, 30, 1400, 700}));
    Settings s;
    // 7 differs from the default of 5, so losing the section while storing the place would show
    // here.
    store.loadSettings(s);
    EXPECT_EQ(s.retryCount, 7) << "the options stay";

    // One bad part refuses the whole place: a size of 80 by 60, a top that is no number, a missing
    // top.
    for (const char* damaged :
         {"left=1\ntop=2\nwidth=80\nheight=60\n", "left=1\ntop=x\nwidth=800\nheight=600\n",
          "left=1\nwidth=800\nheight=600\n"}) {
        // Each round replaces the whole file, so no earlier round can supply the missing top.
        std::ofstream(file, std::ios::trunc) << "[Window]\n" << damaged;
        EXPECT_FALSE(store.readWindowPlace()) << damaged;
    }
}

}  // namespace
}  // namespace nimbrel

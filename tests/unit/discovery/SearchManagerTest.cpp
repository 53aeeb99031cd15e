#include <gtest/gtest.h>

#include <fstream>

#include "engine/discovery/SearchManager.h"
#include "engine/list/DeviceList.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"
#include "support/EditIdentity.h"
#include "support/FakeNetworkSystem.h"
#include "support/RecordingPrompter.h"
#include "support/TempDir.h"

namespace nimbrel {
namespace {

using test::ip;

class SearchManagerTest : public ::testing::Test {
  protected:
    SearchManagerTest() {
        auto fake = std::make_unique<test::FakeNetworkSystem>();
        // The pointer is taken before ownership moves into the manager. It is valid only while
        // that manager lives, so a test that replaces manager must not use network afterwards.
        network = fake.get();
        manager = std::make_unique<SearchManager>(Settings{}, std::move(fake));
    }

    // The ASSERT in this helper leaves only deliver when it fails; the calling test runs on.
    void deliver(const test::AnswerFields& fields, std::uint8_t senderLast = 0x5e) {
        auto bytes = test::handMadeAnswer(fields);
        // Offset 25 is the last byte of the sender MAC in the header. It varies independently of
        // the MAC text in the payload, which lets a test send the same device with a different
        // header.
        bytes[25] = senderLast;
        const auto answer = acceptAnswer(bytes);
        ASSERT_TRUE(answer);
        manager->onDiscoveryAnswer(answer->payload, answer->header);
    }

    static test::AnswerFields device(const std::string& mac, const std::string& address) {
        test::AnswerFields f;
        f.mac = mac;
        f.ip = address;
        return f;
    }

    test::FakeNetworkSystem* network = nullptr;
    std::unique_ptr<SearchManager> manager;
};

TEST_F(SearchManagerTest, RepeatedAnswersRefreshOneRecordAndKeepTheFirstMacPair) {
    deliver(device("00:00:00:00:00:02", "198.18.0.12"), 0x02);
    auto changed = device("00:00:00:00:00:02", "198.18.0.99");
    deliver(changed, 0x77);
    deliver(device("00:00:00:00:00:01", "198.18.0.11"));
    ASSERT_EQ(manager->deviceCount(SearchMode::Broadcast), 2u);

    const auto rows = listRows(*manager);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].macText, "00:00:00:00:00:01");  // MAC-text order, numbered from 1
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[1].ipAddress, "198.18.0.99");
    EXPECT_EQ(manager->findDevice("00:00:00:00:00:02")->identity().deviceMac[5], 0x02);
    EXPECT_EQ(manager->findDevice("00:00:00:00:00:02")->identity().hostMac, (MacAddress{2, 0, 0, 0, 0, 1}));
}

TEST_F(SearchManagerTest, TargetedAnswersWaitForTheMerge) {
    deliver(device("00:00:00:00:00:01", "198.18.0.11"));
    manager->setSearchMode(SearchMode::AddressList);
    deliver(device("00:00:00:00:00:01", "198.18.0.50"));
    deliver(device("00:00:00:00:00:03", "198.18.0.13"));
    EXPECT_EQ(manager->deviceCount(SearchMode::Broadcast), 1u);
    EXPECT_EQ(manager->deviceCount(SearchMode::SingleAddress), 2u);
    EXPECT_EQ(manager->findDevice("00:00:00:00:00:03"), nullptr);

    manager->mergeTargeted();
    EXPECT_EQ(manager->deviceCount(SearchMode::AddressList), 0u);
    EXPECT_EQ(manager->deviceCount(SearchMode::Broadcast), 2u);
    // The listed record stays as it was.
    EXPECT_EQ(manager->findDevice("00:00:00:00:00:01")->identity().ipAddress, "198.18.0.11");
    EXPECT_NE(manager->findDevice("00:00:00:00:00:03"), nullptr);
}

TEST_F(SearchManagerTest, TheRegistryStopsGrowingAtItsCapButKeepsServingWhatItHas) {
    test::TempDir dir;
    Settings capped;
    capped.maxDevices = 3;
    manager = std::make_unique<SearchManager>(capped, std::make_unique<test::FakeNetworkSystem>());
    manager->eventLog().loadLogFileFolder(dir.path());
    for (int i = 1; i <= 5; ++i)
        deliver(device("00:00:00:00:00:0" + std::to_string(i), "198.18.0.1" + std::to_string(i)));
    deliver(device("00:00:00:00:00:01", "198.18.0.99"));  // a device already listed still refreshes
    EXPECT_EQ(manager->deviceCount(SearchMode::Broadcast), 3u);
    EXPECT_EQ(manager->refusedAnswers(), 2u);
    EXPECT_EQ(manager->findDevice("00:00:00:00:00:01")->currentIp(), "198.18.0.99");
    EXPECT_EQ(manager->findDevice("00:00:00:00:00:04"), nullptr);
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(dir.path() / "LOGFILES")) {
        std::ifstream in(file.path());
        log.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find("Device list full at 3 devices"), std::string::npos) << log;
    EXPECT_EQ(log.find("full", log.find("full") + 1), std::string::npos)
        << "reported more than once: " << log;
    // The faces say so too: the command line on its error output, the desktop in its status bar.
    EXPECT_EQ(deviceListFullNotice(*manager), "Device list full at 3 devices; 2 answers dropped");

    manager->clearBroadcastRegistry();  // a new search starts from nothing
    EXPECT_EQ(manager->refusedAnswers(), 0u);
    EXPECT_EQ(deviceListFullNotice(*manager), std::nullopt);
}

TEST_F(SearchManagerTest, AnswersWhoseMacOrAddressIsMalformedAreDroppedAndCounted) {
    const std::pair<std::string, std::string> malformed[] = {
        {"../../etc/x", "198.18.0.10"},
        {"\x1b]0;owned\x07", "198.18.0.10"},
        {"00:1A:2B:00:00", "198.18.0.10"},
        {"00-1A-2B-00-00-01", "198.18.0.10"},
        {"00:1A:2B:00:00:0G", "198.18.0.10"},
        {"", "198.18.0.10"},
        {"00:1A:2B:00:00:01", "198.18.0.300"},
        {"00:1A:2B:00:00:01", "localhost"},
        {"00:1A:2B:00:00:01", "198.18.0.10\x1b[2J"},
        {"00:1A:2B:00:00:01", " 198.18.0.10"},
    };
    for (const auto& [mac, address] : malformed) deliver(device(mac, address));
    EXPECT_EQ(manager->deviceCount(SearchMode::Broadcast), 0u);
    EXPECT_EQ(manager->malformedAnswers(), std::size(malformed));

    // Upper or lower case hex, and an answer without an address, are devices.
    deliver(device("00:1a:2b:00:00:0f", "198.18.0.15"));
    deliver(device("00:1A:2B:00:00:01", ""));
    EXPECT_EQ(manager->deviceCount(SearchMode::Broadcast), 2u);
    EXPECT_EQ(manager->findDevice("00:1A:2B:00:00:01")->currentIp(), "0.0.0.0");
    EXPECT_EQ(manager->malformedAnswers(), std::size(malformed));
    EXPECT_EQ(searchNotices(*manager),
              std::vector<std::string>{"10 answers dropped: a MAC address or IP address that is not one"});

    manager->clearBroadcastRegistry();
    EXPECT_EQ(manager->malformedAnswers(), 0u);
    EXPECT_TRUE(searchNotices(*manager).empty());
}

TEST_F(SearchManagerTest, OneMacFromSeveralAddressesIsOneRecordAndReportedAsAClash) {
    test::TempDir dir;
    manager->eventLog().loadLogFileFolder(dir.path());
    // Three devices share one MAC text, every cycle; a fourth answers alone from one address.
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (const char* address : {"198.18.0.10", "198.18.0.11", "198.18.0.12"})
            deliver(device("00:1A:2B:00:00:01", address));
        deliver(device("00:1A:2B:00:00:02", "198.18.0.20"));
        deliver(device("00:1A:2B:00:00:03", "198.18.0.30"));
        deliver(device("00:1A:2B:00:00:03", "198.18.0.31"));
    }
    EXPECT_EQ(manager->deviceCount(SearchMode::Broadcast), 3u);
    EXPECT_EQ(manager->findDevice("00:1A:2B:00:00:01")->currentIp(), "198.18.0.12");  // the latest answer

    const std::vector<std::string> lines{
        "MAC address 00:1A:2B:00:00:01 answered from 198.18.0.10, 198.18.0.11 and 198.18.0.12: listed as one "
        "device",
        "MAC address 00:1A:2B:00:00:03 answered from 198.18.0.30 and 198.18.0.31: listed as one device"};
    EXPECT_EQ(searchNotices(*manager), lines);
    EXPECT_EQ(searchStatusNote(*manager),
              "2 MAC addresses answered from more than one IP address, each listed as one device (the event "
              "log names them)");

    test::RecordingPrompter prompter;
    updateList(*manager, prompter);
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(dir.path() / "LOGFILES")) {
        std::ifstream in(file.path());
        log.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (const std::string& line : lines) EXPECT_NE(log.find("INFO:" + line), std::string::npos) << log;

    manager->clearBroadcastRegistry();
    deliver(device("00:1A:2B:00:00:01", "198.18.0.11"));
    EXPECT_TRUE(manager->macClashes().empty());
    EXPECT_EQ(searchStatusNote(*manager), std::nullopt);
}

TEST_F(SearchManagerTest, AClashKeepsAFewAddressesAndCountsTheRest) {
    for (std::size_t i = 0; i < SearchManager::kMaxClashAddresses + 5; ++i)
        deliver(device("00:1A:2B:00:00:01", "198.18.1." + std::to_string(i + 1)));
    const std::vector<MacClash> clashes = manager->macClashes();
    ASSERT_EQ(clashes.size(), 1u);
    EXPECT_EQ(clashes[0].addresses.size(), SearchManager::kMaxClashAddresses);
    EXPECT_EQ(clashes[0].moreAnswers, 5u);
    const auto note = searchStatusNote(*manager);
    ASSERT_TRUE(note);
    EXPECT_NE(note->find(", 198.18.1." + std::to_string(SearchManager::kMaxClashAddresses) +
                         " and in 5 more answers from other addresses: listed as one device"),
              std::string::npos)
        << *note;
}

TEST_F(SearchManagerTest, ADeviceSharesItsAddressOnlyWithAnotherMacAtTheSameAddress) {
    deliver(device("00:00:00:00:00:01", "198.18.0.11"));
    deliver(device("00:00:00:00:00:02", "198.18.0.12"));
    deliver(device("00:00:00:00:00:03", "198.18.0.12"));
    deliver(device("00:00:00:00:00:04", "198.18.0.110"));  // a longer text with the same start
    const struct {
        std::string mac;
        bool shares;
    } cases[] = {
        {"00:00:00:00:00:01", false},
        {"00:00:00:00:00:02", true},
        {"00:00:00:00:00:03", true},
        {"00:00:00:00:00:04", false},
    };
    for (const auto& c : cases) {
        const DevicePtr record = manager->findDevice(c.mac);
        ASSERT_TRUE(record) << c.mac;
        EXPECT_EQ(manager->sharesIpWithOtherDevice(*record), c.shares) << c.mac;
    }
    // A record outside the registry that looks like a listed one is compared by its MAC text.
    ZrnDevice twin(Settings{}, manager.get());
    twin.setIdentity(manager->findDevice("00:00:00:00:00:01")->identity());
    EXPECT_FALSE(manager->sharesIpWithOtherDevice(twin));
}

// A lookup must not create a record as a side effect, or asking about an unknown MAC would raise
// the device count.
TEST_F(SearchManagerTest, FindDeviceNeverAdds) {
    EXPECT_EQ(manager->findDevice("00:00:00:00:00:09"), nullptr);
    EXPECT_EQ(manager->deviceCount(SearchMode::Broadcast), 0u);
}

TEST_F(SearchManagerTest, LocalAddressAndSubnetTests) {
    network->adapterList =
        std::vector<AdapterInfo>{{"veth0", 3, {}, {{ip("198.18.0.1"), ip("255.255.255.0")}}}};
    network->addresses = std::vector<AddressRow>{{ip("127.0.0.1"), 1, ip("255.0.0.0")},
                                                 {ip("198.18.0.1"), 3, ip("255.255.255.0")}};
    ASSERT_TRUE(manager->refreshAdapters());
    ASSERT_TRUE(manager->refreshAddressTable());
    EXPECT_TRUE(manager->isLocalAddress("198.18.0.1"));
    EXPECT_FALSE(manager->isLocalAddress("198.18.0.2"));

    struct Case {
        const char* ip;
        const char* mask;
        bool local;
    };
    // The device's own mask decides: a device that believes in a wider network counts as local.
    for (const Case c :
         {Case{"198.18.0.77", "255.255.255.0", true}, Case{"198.18.5.10", "255.255.255.0", false},
          Case{"198.18.5.10", "255.255.0.0", true}, Case{"bad", "255.255.255.0", false}}) {
        ZrnDevice d(manager->settings());
        test::editIdentity(d, [&](DeviceIdentity& id) {
            id.ipAddress = c.ip;
            id.subnetMask = c.mask;
        });
        EXPECT_EQ(manager->isOnLocalSubnet(d), c.local) << c.ip << " " << c.mask;
    }
}

TEST_F(SearchManagerTest, EmptySystemTablesCountAsFailures) {
    // An empty list and a missing one are two ways for the system to give nothing, and a refresh
    // reports failure for each.
    network->adapterList = std::vector<AdapterInfo>{};
    network->addresses = std::nullopt;
    EXPECT_FALSE(manager->refreshAdapters());
    EXPECT_FALSE(manager->refreshAddressTable());
}

TEST_F(SearchManagerTest, DevicePathUsesTheRowOfTheAnsweredAddress) {
    network->addresses = std::vector<AddressRow>{{ip("198.18.0.1"), 3, ip("255.255.255.0")},
                                                 {ip("198.18.1.1"), 4, ip("255.255.255.0")}};
    ASSERT_TRUE(manager->refreshAddressTable());
    ZrnDevice d(manager->settings());
    test::editIdentity(d, [](DeviceIdentity& id) {
        id.ipAddress = "198.18.5.10";
        id.hostIp = "198.18.1.1";
        id.deviceMac = {2, 0, 0, 0, 5, 10};
    });

    EXPECT_EQ(manager->setDevicePath(d, PathAction::Remove), 0);
    EXPECT_EQ(manager->setDevicePath(d, PathAction::Add), 0);
    const std::vector<std::string> expected = {
        "neigh del 198.18.5.10 if4", "route del 198.18.5.10 if4 metric 276",
        "neigh add 198.18.5.10 if4 mac10", "route add 198.18.5.10 src 198.18.1.1 if4 metric 276"};
    EXPECT_EQ(network->calls, expected);

    // Outside a broadcast search only the neighbour entry changes.
    network->calls.clear();
    manager->setSearchMode(SearchMode::SingleAddress);
    manager->setDevicePath(d, PathAction::Add);
    EXPECT_EQ(network->calls, std::vector<std::string>{"neigh add 198.18.5.10 if4 mac10"});

    network->result = -1;
    EXPECT_EQ(manager->setDevicePath(d, PathAction::Add), -1);
}

TEST_F(SearchManagerTest, WhatStaysPinnedIsRemovedWhenTheManagerGoes) {
    network->addresses = std::vector<AddressRow>{{ip("198.18.0.1"), 3, ip("255.255.255.0")}};
    ASSERT_TRUE(manager->refreshAddressTable());
    ZrnDevice kept(manager->settings());
    kept.setIpAddress("198.18.5.10");
    test::editIdentity(kept, [](DeviceIdentity& id) { id.hostIp = "198.18.0.1"; });
    ZrnDevice released(manager->settings());
    released.setIpAddress("198.18.5.11");
    test::editIdentity(released, [](DeviceIdentity& id) { id.hostIp = "198.18.0.1"; });
    manager->pinDevicePath(kept);
    manager->pinDevicePath(released);
    manager->setDevicePath(released, PathAction::Remove);

    network->calls.clear();
    manager->unpinAll();  // what the destructor does
    EXPECT_EQ(network->calls, (std::vector<std::string>{"neigh del 198.18.5.10 if3",
                                                        "route del 198.18.5.10 if3 metric 276"}));
    network->calls.clear();
    manager->unpinAll();
    EXPECT_TRUE(network->calls.empty());
}

TEST_F(SearchManagerTest, AConfirmedAddressTakesItsPinAlongOnlyWhenThereIsOne) {
    network->addresses = std::vector<AddressRow>{{ip("198.18.0.1"), 3, ip("255.255.255.0")}};
    ASSERT_TRUE(manager->refreshAddressTable());
    ZrnDevice pinned(manager->settings());
    test::editIdentity(pinned, [](DeviceIdentity& id) {
        id.ipAddress = "198.18.5.10";
        id.hostIp = "198.18.0.1";
    });
    ZrnDevice loose(manager->settings());
    test::editIdentity(loose, [](DeviceIdentity& id) {
        id.ipAddress = "198.18.5.11";
        id.hostIp = "198.18.0.1";
    });
    manager->pinDevicePath(pinned);
    network->calls.clear();

    manager->moveDeviceAddress(pinned, "198.18.5.20");
    manager->moveDeviceAddress(loose, "198.18.5.21");
    EXPECT_EQ(pinned.currentIp(), "198.18.5.20");
    EXPECT_EQ(pinned.infoText("IP address"), "198.18.5.20");
    EXPECT_EQ(loose.currentIp(), "198.18.5.21");
    EXPECT_EQ(network->calls,
              (std::vector<std::string>{"neigh del 198.18.5.10 if3", "route del 198.18.5.10 if3 metric 276",
                                        "neigh add 198.18.5.20 if3 mac0",
                                        "route add 198.18.5.20 src 198.18.0.1 if3 metric 276"}));
    network->calls.clear();
    manager->unpinAll();
    EXPECT_EQ(network->calls, (std::vector<std::string>{"neigh del 198.18.5.20 if3",
                                                        "route del 198.18.5.20 if3 metric 276"}));
}

TEST_F(SearchManagerTest, UpdateListLogsTheCountAndWarnsAboutSharedAddresses) {
    test::TempDir dir;
    ASSERT_FALSE(manager->eventLog().loadLogFileFolder(dir.path()));
    test::RecordingPrompter prompter;

    EXPECT_TRUE(updateList(*manager, prompter).empty());
    EXPECT_TRUE(prompter.warnings.empty());

    deliver(device("00:00:00:00:00:01", "10.0.0.5"));
    deliver(device("00:00:00:00:00:02", "10.0.0.6"));
    deliver(device("00:00:00:00:00:03", "10.0.0.5"));
    EXPECT_EQ(updateList(*manager, prompter).size(), 3u);
    EXPECT_EQ(prompter.warnings,
              std::vector<std::string>{
                  "Duplicate IPs are detected. Please make sure every device has unique IP address."});

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "LOGFILES")) {
        std::ifstream in(entry.path());
        log.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find("INFO:Amount of Search Device: 0\n"), std::string::npos);
    EXPECT_NE(log.find("INFO:Amount of Search Device: 3\n"), std::string::npos);
}

}  // namespace
}  // namespace nimbrel

namespace nimbrel {
namespace {

// The hint appears only when devices were found, none is logged in, default login is off and the
// session is not search-only. Each check below breaks one of these conditions and expects empty
// text.
TEST_F(SearchManagerTest, ASearchThatLogsInToNoDeviceSaysHowToLogIn) {
    EXPECT_EQ(lockedDevicesHint(*manager, false), "") << "nothing found";
    deliver(device("00:00:00:00:00:01", "10.0.0.5"));
    deliver(device("00:00:00:00:00:02", "10.0.0.6"));
    EXPECT_NE(lockedDevicesHint(*manager, false).find("\"Enable default login\""), std::string::npos);
    EXPECT_EQ(lockedDevicesHint(*manager, true), "") << "a search-only session logs in to nothing";
    manager->defaultLoginEnabled = true;
    EXPECT_EQ(lockedDevicesHint(*manager, false), "") << "the sweep has said why it failed";
    // The flag is set back so that the next empty hint can come only from the login state. One
    // logged-in device out of two is enough to silence it.
    manager->defaultLoginEnabled = false;
    manager->devices(SearchMode::Broadcast).front()->loginState = LoginState::LoggedIn;
    EXPECT_EQ(lockedDevicesHint(*manager, false), "") << "one device is logged in";
}

}  // namespace
}  // namespace nimbrel

/*
 * Checks how a device record is filled from a discovery answer and from the device's own interface
 * information. Most tests build a raw datagram with handMadeAnswer, pass it through acceptAnswer
 * and hand payload and header to fillFromAnswer, then read the result twice over: typed fields
 * through identity(), display cells through infoText() and infoSnapshot(). Where no helper setting
 * covers a case, the bytes are patched at fixed datagram offsets before parsing, so these tests
 * depend on the wire layout.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/device/LoginTable.h"
#include "engine/device/ZrnDevice.h"
#include "protocol/Discovery.h"
#include "support/Bytes.h"

namespace nimbrel {
namespace {

using test::AnswerFields;
using test::handMadeAnswer;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A refused answer
// therefore still yields a device, unfilled, and the caller's own checks fail instead of
// dereferencing null.
std::unique_ptr<ZrnDevice> deviceFrom(const std::vector<std::uint8_t>& bytes, const Settings& settings = {}) {
    auto device = std::make_unique<ZrnDevice>(settings);
    const auto answer = acceptAnswer(bytes);
    EXPECT_TRUE(answer);
    if (answer) device->fillFromAnswer(answer->payload, answer->header);
    return device;
}

TEST(ZrnDevice, DefaultsBeforeAnyAnswer) {
    Settings settings;
    const ZrnDevice device(settings);
    EXPECT_TRUE(device.locked);
    EXPECT_EQ(device.login().user, "admin");
    EXPECT_EQ(device.login().password, "lusk");
    EXPECT_EQ(device.loginState, LoginState::NotYet);
    EXPECT_EQ(device.identity().capabilityFlags, 1);
}

TEST(ZrnDevice, FillsFieldsAndInfoFromAnswer) {
    AnswerFields f;
    f.flags = 0x0001;
    auto device = deviceFrom(handMadeAnswer(f));
    EXPECT_EQ(device->identity().modelName, "ZR-5000");
    EXPECT_EQ(device->identity().ipAddress, "198.18.0.10");
    EXPECT_EQ(device->macText(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(device->identity().subnetMask, "255.255.255.0");
    EXPECT_EQ(device->identity().gateway, "198.18.0.1");
    EXPECT_EQ(device->identity().dns1, "198.18.0.2");
    EXPECT_EQ(device->identity().dns2, "198.18.0.3");
    EXPECT_EQ(device->identity().hostIp, "198.18.0.1");
    EXPECT_EQ(device->identity().firmwareVersion, "1.4.2");
    EXPECT_EQ(device->identity().interfaceName, "br0");
    // The whole map is compared, so an extra cell fails too: gateway, DNS, host address and
    // interface name reach identity() but not the cells.
    const std::map<std::string, std::string> expected = {
        {"Model name", "ZR-5000"},
        {"IP address", "198.18.0.10"},
        {"Subnet mask", "255.255.255.0"},
        {"Firmware version", "1.4.2"},
        {"Device MAC address", "00:1A:2B:3C:4D:5E"},
        {"Protocol version", "1"},
    };
    EXPECT_EQ(device->infoSnapshot(), expected);
}

TEST(ZrnDevice, InterfaceInformationAddsCellsButKeepsTheAddressDiscoveryFound) {
    auto device = deviceFrom(handMadeAnswer(AnswerFields{}));
    InterfaceInfoParse answer;
    // SSID comes twice under different leading numbers, and the later entry wins: net-a, then
    // net-b. Model name is replaced as well, while the IP address cell keeps the value from
    // discovery.
    answer.itemsInOrder = {{1, "SSID", "net-a"},
                           {1, "IP address", "198.18.9.9"},
                           {1, "Model name", "ZR-5000 rev B"},
                           {2, "SSID", "net-b"},
                           {2, "Channel", "11"}};
    device->storeInterfaceInfo(std::move(answer));
    const std::map<std::string, std::string> expected = {
        {"Model name", "ZR-5000 rev B"},
        {"IP address", "198.18.0.10"},
        {"Subnet mask", "255.255.255.0"},
        {"Firmware version", "1.4.2"},
        {"Device MAC address", "00:1A:2B:3C:4D:5E"},
        {"Protocol version", "1"},
        {"SSID", "net-b"},
        {"Channel", "11"},
    };
    EXPECT_EQ(device->infoSnapshot(), expected);
    EXPECT_EQ(device->infoText("SSID"), "net-b");
    // A cell that doesn't exist reads as empty text.
    EXPECT_EQ(device->infoText("Gateway"), "");

    // A record that never heard from discovery takes the device's own address.
    ZrnDevice fresh{Settings{}};
    InterfaceInfoParse first;
    first.itemsInOrder = {{1, "IP address", "198.18.9.9"}};
    fresh.storeInterfaceInfo(std::move(first));
    EXPECT_EQ(fresh.infoText("IP address"), "198.18.9.9");
    // Storing interface information adds only the cells it carries; a new record has none of its
    // own.
    EXPECT_EQ(fresh.infoSnapshot().size(), 1u);
}

TEST(ZrnDevice, AnswerEdgeCases) {
    struct Case {
        const char* what;
        AnswerFields fields;
        std::string ip;
        std::string interfaceName;
        std::string protocolVersion;
    };
    AnswerFields emptyIp;
    emptyIp.ip = "";
    AnswerFields noInterfaceBit;
    noInterfaceBit.flags = 0x0001;
    noInterfaceBit.interfaceName = "ath0";
    AnswerFields interfaceBit;
    interfaceBit.flags = 0x0005;
    interfaceBit.interfaceName = "ath0";
    // The name bit is set but the name stays at the helper's default, so the record is expected to
    // keep br0.
    AnswerFields interfaceBitEmpty;
    interfaceBitEmpty.flags = 0x0004;

    // The protocol version cell is the flags word in decimal, so 0x0005 reads "5" and 0x0004 reads
    // "4".
    const Case cases[] = {
        {"empty IP", emptyIp, "0.0.0.0", "br0", "1"},
        {"no 0x4 ignores trailing bytes", noInterfaceBit, "198.18.0.10", "br0", "1"},
        {"0x4 names the interface", interfaceBit, "198.18.0.10", "ath0", "5"},
        {"0x4 without a name", interfaceBitEmpty, "198.18.0.10", "br0", "4"},
    };
    for (const auto& c : cases) {
        auto device = deviceFrom(handMadeAnswer(c.fields));
        EXPECT_EQ(device->identity().ipAddress, c.ip) << c.what;
        EXPECT_EQ(device->identity().interfaceName, c.interfaceName) << c.what;
        EXPECT_EQ(device->infoText("Protocol version"), c.protocolVersion) << c.what;
    }
}

TEST(ZrnDevice, EncipheredFirmwareVersionIsShownInClear) {
    Settings settings;
    // The device's side, done with the crypto library directly: both overlapping blocks.
    const PayloadCipher reference(settings.keySeed);
    // The key comes from the same settings that deviceFrom gets below, so both sides work with the
    // same one.
    const CipherKey key = reference.builtInKey();
    std::array<std::uint8_t, 25> field{};
    const std::string version = "3.1.0.77";
    std::copy(version.begin(), version.end(), field.begin());
    auto encBlock = [&](std::size_t at) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        std::uint8_t out[32];
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // One full 16-byte block comes out of the update call at once, so no final call is needed.
        // The result goes through out and then replaces the plain bytes in field.
        EVP_EncryptUpdate(ctx, out, &n, field.data() + at, 16);
        EVP_CIPHER_CTX_free(ctx);
        std::copy_n(out, 16, field.begin() + static_cast<std::ptrdiff_t>(at));
    };
    // The order matters. Blocks cover bytes 0 to 15 and 9 to 24 of the 25-byte field, so the
    // second enciphers bytes 9 to 15 again, already ciphertext. Reading must undo the block at 9
    // first, then the one at 0.
    encBlock(0);
    encBlock(9);

    AnswerFields f;
    // 0x0015 is 0x0010 + 0x0004 + 0x0001, hence protocol version "21" below. No other test here
    // sets 0x0010; 0x0004 makes the interface name count.
    f.flags = 0x0015;
    f.interfaceName = "wlan1";
    auto bytes = handMadeAnswer(f);
    std::fill(bytes.begin() + 193, bytes.begin() + 218, 0);
    // The version slot is datagram bytes 193 to 217, exactly the 25 bytes of field.
    std::copy(field.begin(), field.end(), bytes.begin() + 193);

    auto device = deviceFrom(bytes, settings);
    EXPECT_EQ(device->identity().firmwareVersion, version);
    EXPECT_EQ(device->infoText("Firmware version"), version);
    EXPECT_EQ(device->infoText("Protocol version"), "21");
    EXPECT_EQ(device->identity().interfaceName, "wlan1");
}

TEST(ZrnDevice, LaterAnswerOverwritesTextsButNotHardwareAddresses) {
    auto device = deviceFrom(handMadeAnswer({}));
    device->setHardwareAddresses({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {});
    AnswerFields changed;
    changed.mask = "255.255.0.0";
    auto bytes = handMadeAnswer(changed);
    bytes[20] = 0xff;  // a different sender MAC in the header must not reach the record
    const auto answer = acceptAnswer(bytes);
    // Must stop here on a refused answer, since the next step dereferences it.
    ASSERT_TRUE(answer);
    device->fillFromAnswer(answer->payload, answer->header);
    EXPECT_EQ(device->identity().subnetMask, "255.255.0.0");
    EXPECT_EQ(device->infoText("Subnet mask"), "255.255.0.0");
    // The outer parentheses keep the preprocessor from splitting the braced list at its commas
    // into extra macro arguments.
    EXPECT_EQ(device->identity().deviceMac, (MacAddress{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
}

TEST(ZrnDevice, SlotsWithoutNulAreCutAtTheSlotEnd) {
    auto bytes = handMadeAnswer({});
    std::fill(bytes.begin() + 46, bytes.begin() + 79, 'M');  // model slot full, no NUL
    auto device = deviceFrom(bytes);
    // The slot is bytes 46 to 78, so 33 characters and no more; the address check that follows
    // shows the other slots are still read from their own places.
    EXPECT_EQ(device->identity().modelName, std::string(33, 'M'));
    EXPECT_EQ(device->identity().ipAddress, "198.18.0.10");
}

TEST(ZrnDevice, InterfaceNameRunningToTheDatagramEndIsCutThere) {
    AnswerFields f;
    f.flags = 0x0004;
    f.interfaceName = "ath0";
    auto bytes = handMadeAnswer(f);
    bytes.pop_back();  // drop the NUL: the name now ends with the datagram
    // The big-endian length at bytes 38 and 39 counts what follows the first 40 bytes. It is
    // rewritten after the pop so that it matches the shortened datagram.
    test::putBe16(bytes, 38, static_cast<std::uint16_t>(bytes.size() - 40));
    auto device = deviceFrom(bytes);
    EXPECT_EQ(device->identity().interfaceName, "ath0");
}

}  // namespace
}  // namespace nimbrel

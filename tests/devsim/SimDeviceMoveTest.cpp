/*
 * Checks how a set request changes a simulated device's address, in two steps: applySet stores the
 * values and returns the address to move to, if there is one, and moveTo then carries out the
 * move. Two devices share one address pool and keep their state through the whole test, so the
 * order of the cases matters. The later checks look for the result in the address index, the
 * discovery answer and the network description.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/SimConfig.h"
#include "devsim/SimDevice.h"
#include "protocol/json/NetworkDescription.h"

namespace nimbrel::devsim {
namespace {

// The value stays in network byte order, the form the index lookups below are given.
std::uint32_t address(const char* text) {
    in_addr a{};
    ::inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST(SimDeviceMove, SetsOfTheAddressKeysMoveTheDeviceOrNot) {
    // The sets below address the first device through netDev1 and the second, with flags 3,
    // through lan and wan. The pool holds a single lease.
    const SimConfig config = SimConfig::parse(R"({"dhcpPool":["198.18.0.60"],"devices":[
        {"ip":"198.18.0.30","mac":"00:1A:2B:00:00:30"},
        {"ip":"198.18.0.33","mac":"00:1A:2B:00:00:33","flags":3}]})");
    const PayloadCipher cipher(config.keySeed());
    // Both devices get the same pool, so a lease taken by one is gone for the other.
    AddressPool pool{{config.dhcpPool().begin(), config.dhcpPool().end()}};
    SimDevice plain(config.devices()[0], cipher);
    SimDevice described(config.devices()[1], cipher);
    plain.setAddressPool(&pool);
    described.setAddressPool(&pool);

    const struct {
        const char* what;
        SimDevice* device;
        std::vector<SetInfoPair> set;
        bool mayMove;
        std::optional<std::string> moveTo;
    } cases[] = {
        {"the first interface's address",
         &plain,
         {{"netDev1", "ipv4Addr", "198.18.0.40"}},
         true,
         "198.18.0.40"},
        {"a part was refused", &plain, {{"netDev1", "ipv4Addr", "198.18.0.41"}}, false, std::nullopt},
        {"the address it has", &plain, {{"netDev1", "ipv4Addr", "198.18.0.30"}}, true, std::nullopt},
        {"no address at all", &plain, {{"netDev1", "ipv4Addr", "next door"}}, true, std::nullopt},
        {"another key", &plain, {{"netDev1", "ipv4Mask", "255.255.0.0"}}, true, std::nullopt},
        {"the WAN of a describing device",
         &described,
         {{"wan", "ipaddr", "198.18.0.99"}},
         true,
         std::nullopt},
        {"its LAN", &described, {{"lan", "ipaddr", "198.18.0.43"}}, true, "198.18.0.43"},
        {"DHCP takes the lease", &described, {{"lan", "proto", "ENABLE"}}, true, "198.18.0.60"},
        {"no lease is left", &plain, {{"netDev1", "dhcp", "ENABLE"}}, true, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.device->applySet(c.set, c.mayMove), c.moveTo) << c.what;
    EXPECT_EQ(plain.value("netDev1|ipv4Mask"), "255.255.0.0") << "accepted values are kept";

    // The index is built before the move, so the lookups show that it follows a device to its new
    // address and drops the old one.
    AddressIndex index({&plain, &described});
    described.moveTo("198.18.0.43");
    EXPECT_EQ(index.first(address("198.18.0.33")), nullptr);
    EXPECT_EQ(index.first(address("198.18.0.43")), &described);
    EXPECT_EQ(index.first(address("198.18.0.30")), &plain);
    // The answer is searched as raw bytes for the new address in text form.
    const std::vector<std::uint8_t> answer = described.answerFor({}, "198.18.0.1");
    EXPECT_NE(std::string(answer.begin(), answer.end()).find("198.18.0.43"), std::string::npos);

    // The description carries the current values, and the WAN's change as it was set.
    const auto model = parseNetworkDescription(described.networkDocument(true));
    ASSERT_TRUE(model);
    // br0 and eth1 select the LAN and WAN items of the same setting.
    EXPECT_EQ(findConfigItem(*model, "ipAddress", "br0")->value, "198.18.0.43");
    EXPECT_EQ(findConfigItem(*model, "ipAddress", "eth1")->value, "198.18.0.99");
    EXPECT_EQ(findConfigItem(*model, "gateway", "br0"), nullptr);
    EXPECT_EQ(interfacesInCurrentMode(*model).size(), 3u);
}

}  // namespace
}  // namespace nimbrel::devsim

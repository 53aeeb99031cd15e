#pragma once
// A stand-in for the system's tables and route calls; records every change it is asked for.

#include <string>
#include <vector>

#include "platform/NetworkSystem.h"

namespace nimbrel::test {

class FakeNetworkSystem final : public NetworkSystem {
  public:
    // Empty but present by default; set it to nullopt to make adapters() return no table at all.
    std::optional<std::vector<AdapterInfo>> adapterList = std::vector<AdapterInfo>{};
    std::optional<std::vector<AddressRow>> addresses = std::vector<AddressRow>{};
    std::vector<std::string> calls;
    // Returned by all four change calls, which are recorded whatever its value.
    int result = 0;

    std::optional<std::vector<AdapterInfo>> adapters() override { return adapterList; }
    std::optional<std::vector<AddressRow>> addressTable() override { return addresses; }
    int addNeighbour(int ifindex, std::uint32_t ip, const MacAddress& mac) override {
        calls.push_back("neigh add " + ipv4ToText(ip) + " if" + std::to_string(ifindex) + " mac" +
                        std::to_string(mac[5]));
        return result;
    }
    int deleteNeighbour(int ifindex, std::uint32_t ip) override {
        calls.push_back("neigh del " + ipv4ToText(ip) + " if" + std::to_string(ifindex));
        return result;
    }
    int replaceHostRoute(std::uint32_t destination, std::uint32_t source, int ifindex,
                         std::uint32_t metric) override {
        calls.push_back("route add " + ipv4ToText(destination) + " src " + ipv4ToText(source) + " if" +
                        std::to_string(ifindex) + " metric " + std::to_string(metric));
        return result;
    }
    int deleteHostRoute(std::uint32_t destination, int ifindex, std::uint32_t metric) override {
        calls.push_back("route del " + ipv4ToText(destination) + " if" + std::to_string(ifindex) +
                        " metric " + std::to_string(metric));
        return result;
    }
};

inline std::uint32_t ip(const char* text) {
    return *parseDottedIpv4(text);
}

}  // namespace nimbrel::test

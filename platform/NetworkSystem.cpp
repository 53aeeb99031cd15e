/*
 * Forwards each call unchanged to a free function: the getifaddrs queries for the two tables,
 * rtnetlink requests for neighbour and route changes. The class adds no state or checks, so
 * results and failures pass straight through.
 */
#include "platform/NetworkSystem.h"

#include "platform/NetlinkRoutes.h"

namespace nimbrel {

std::optional<std::vector<AdapterInfo>> LinuxNetworkSystem::adapters() { return queryAdapters(); }

std::optional<std::vector<AddressRow>> LinuxNetworkSystem::addressTable() { return queryAddressTable(); }

int LinuxNetworkSystem::addNeighbour(int ifindex, std::uint32_t ip, const MacAddress& mac) {
    // The qualifier is needed: the bare name would find this member and recurse.
    return nimbrel::addNeighbour(ifindex, ip, mac);
}

int LinuxNetworkSystem::deleteNeighbour(int ifindex, std::uint32_t ip) {
    return nimbrel::deleteNeighbour(ifindex, ip);
}

int LinuxNetworkSystem::replaceHostRoute(std::uint32_t destination, std::uint32_t source, int ifindex,
                                         std::uint32_t metric) {
    return nimbrel::replaceHostRoute(destination, source, ifindex, metric);
}

int LinuxNetworkSystem::deleteHostRoute(std::uint32_t destination, int ifindex, std::uint32_t metric) {
    return nimbrel::deleteHostRoute(destination, ifindex, metric);
}

}  // namespace nimbrel

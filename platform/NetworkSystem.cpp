#include "platform/NetworkSystem.h"

#include "platform/NetlinkRoutes.h"

namespace nimbrel {

std::vector<int> NetworkSystem::applyPathChanges(const std::vector<PathChange>& changes) {
    std::vector<int> results;
    results.reserve(changes.size());
    for (const PathChange& change : changes) {
        switch (change.kind) {
            case PathChange::Kind::AddNeighbour:
                results.push_back(addNeighbour(change.ifindex, change.ip, change.mac));
                break;
            case PathChange::Kind::DeleteNeighbour:
                results.push_back(deleteNeighbour(change.ifindex, change.ip));
                break;
            case PathChange::Kind::ReplaceRoute:
                results.push_back(
                    replaceHostRoute(change.ip, change.preferredSource, change.ifindex, change.metric));
                break;
            case PathChange::Kind::DeleteRoute:
                results.push_back(deleteHostRoute(change.ip, change.ifindex, change.metric));
                break;
        }
    }
    return results;
}

std::optional<std::vector<AdapterInfo>> LinuxNetworkSystem::adapters() {
    return queryAdapters();
}

std::optional<std::vector<AddressRow>> LinuxNetworkSystem::addressTable() {
    return queryAddressTable();
}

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

std::vector<int> LinuxNetworkSystem::applyPathChanges(const std::vector<PathChange>& changes) {
    return nimbrel::applyPathChanges(changes);
}

}  // namespace nimbrel

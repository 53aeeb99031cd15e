#pragma once
// Pins a device on another subnet so it can be reached before it has been readdressed: a permanent
// neighbour entry and a /32 host route, set over rtnetlink. Needs CAP_NET_ADMIN. Every call returns
// 0 on success and -1 on any failure; callers do not show these failures. Addresses are host order.

#include <cstdint>
#include <vector>

#include "platform/MacAddress.h"

namespace nimbrel {

/// One change to the neighbour or route table, as the functions below make it.
struct PathChange {
    enum class Kind { AddNeighbour, DeleteNeighbour, ReplaceRoute, DeleteRoute };
    Kind kind;
    int ifindex;
    std::uint32_t ip;                   // the neighbour's address, or the route's destination
    MacAddress mac{};                   // AddNeighbour
    std::uint32_t preferredSource = 0;  // ReplaceRoute
    std::uint32_t metric = 0;           // ReplaceRoute, DeleteRoute
};

/// Makes `changes` in order in one exchange with the kernel (a few when there are many); the result
/// of each, 0 or -1, in the same order. A change that fails does not stop the ones after it.
std::vector<int> applyPathChanges(const std::vector<PathChange>& changes);

/// A permanent neighbour entry; an existing entry for `ip` on that interface is replaced.
int addNeighbour(int ifindex, std::uint32_t ip, const MacAddress& mac);
int deleteNeighbour(int ifindex, std::uint32_t ip);

/// A link-scope static route to `destination`/32 in the main table, leaving through `ifindex` with
/// `preferredSource` as the source address; a route with the same key is replaced.
int replaceHostRoute(std::uint32_t destination, std::uint32_t preferredSource, int ifindex,
                     std::uint32_t metric);
int deleteHostRoute(std::uint32_t destination, int ifindex, std::uint32_t metric);

}  // namespace nimbrel

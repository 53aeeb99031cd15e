#pragma once
// Pins a device on another subnet so it can be reached before it has been readdressed: a permanent
// neighbour entry and a /32 host route, set over rtnetlink. Needs CAP_NET_ADMIN. Every call returns
// 0 on success and -1 on any failure; callers do not show these failures. Addresses are host order.

#include <cstdint>

#include "platform/MacAddress.h"

namespace nimbrel {

/// A permanent neighbour entry; an existing entry for `ip` on that interface is replaced.
int addNeighbour(int ifindex, std::uint32_t ip, const MacAddress& mac);
int deleteNeighbour(int ifindex, std::uint32_t ip);

/// A link-scope static route to `destination`/32 in the main table, leaving through `ifindex` with
/// `preferredSource` as the source address; a route with the same key is replaced.
int replaceHostRoute(std::uint32_t destination, std::uint32_t preferredSource, int ifindex,
                     std::uint32_t metric);
int deleteHostRoute(std::uint32_t destination, int ifindex, std::uint32_t metric);

}  // namespace nimbrel

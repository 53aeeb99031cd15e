#pragma once
// The system's adapter and address tables and the neighbour and route changes that pin a device on
// another subnet. An interface so tests can stand in for the system.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/MacAddress.h"
#include "platform/NetlinkRoutes.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel {

class NetworkSystem {
  public:
    virtual ~NetworkSystem() = default;
    virtual std::optional<std::vector<AdapterInfo>> adapters() = 0;
    virtual std::optional<std::vector<AddressRow>> addressTable() = 0;
    // Host byte order throughout; 0 on success, -1 on failure.
    virtual int addNeighbour(int ifindex, std::uint32_t ip, const MacAddress& mac) = 0;
    virtual int deleteNeighbour(int ifindex, std::uint32_t ip) = 0;
    virtual int replaceHostRoute(std::uint32_t destination, std::uint32_t source, int ifindex,
                                 std::uint32_t metric) = 0;
    virtual int deleteHostRoute(std::uint32_t destination, int ifindex, std::uint32_t metric) = 0;
    /// The changes in order, each result as above; this one makes them one by one.
    virtual std::vector<int> applyPathChanges(const std::vector<PathChange>& changes);
};

/// The running system: getifaddrs and rtnetlink.
class LinuxNetworkSystem final : public NetworkSystem {
  public:
    std::optional<std::vector<AdapterInfo>> adapters() override;
    std::optional<std::vector<AddressRow>> addressTable() override;
    int addNeighbour(int ifindex, std::uint32_t ip, const MacAddress& mac) override;
    int deleteNeighbour(int ifindex, std::uint32_t ip) override;
    int replaceHostRoute(std::uint32_t destination, std::uint32_t source, int ifindex,
                         std::uint32_t metric) override;
    int deleteHostRoute(std::uint32_t destination, int ifindex, std::uint32_t metric) override;
    /// In one exchange with the kernel.
    std::vector<int> applyPathChanges(const std::vector<PathChange>& changes) override;
};

}  // namespace nimbrel

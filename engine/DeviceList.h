#pragma once
// The rules of the device list that both faces share: rows in registry order, the duplicate-address
// check, and what happens after every search.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Prompter.h"
#include "engine/SearchManager.h"

namespace nimbrel {

/// A copy of one device's listed fields, taken under the registry lock.
struct DeviceRow {
    int number = 0;  // from 1, in registry order
    std::string modelName;
    std::string ipAddress;
    std::string macText;
    std::string subnetMask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::string hostIp;
    std::string firmwareVersion;
    std::uint16_t capabilityFlags = 0;
    std::string interfaceName;
    bool locked = true;
};

std::vector<DeviceRow> listRows(SearchManager& manager, SearchMode registry = SearchMode::Broadcast);

/// Devices of the registry whose login succeeded.
std::size_t loggedInCount(SearchManager& manager, SearchMode registry = SearchMode::Broadcast);

bool hasDuplicateAddresses(const std::vector<DeviceRow>& rows);

/// After a search: records the device count in the event log and warns about devices that share
/// an address. Returns the rows of the broadcast registry.
std::vector<DeviceRow> updateList(SearchManager& manager, Prompter& prompter);

}  // namespace nimbrel

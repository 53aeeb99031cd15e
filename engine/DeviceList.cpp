/*
 * Turns a registry into rows for display and reports on them after a search. The rows are copies
 * made under the registry lock, so callers can use them without holding it. updateList ties the
 * parts together: it takes the rows, logs their number and checks those same rows for shared
 * addresses.
 */
#include "engine/DeviceList.h"

#include <mutex>
#include <unordered_set>

#include "engine/Messages.h"

namespace nimbrel {

std::vector<DeviceRow> listRows(SearchManager& manager, SearchMode registry) {
    std::vector<DeviceRow> rows;
    std::lock_guard guard(manager.registryLock());
    int number = 0;
    for (const auto& [mac, device] : manager.registryFor(registry)) {
        DeviceRow row;
        row.number = ++number;
        row.modelName = device->modelName;
        row.ipAddress = device->ipAddress;
        row.macText = device->macText;
        row.subnetMask = device->subnetMask;
        row.gateway = device->gateway;
        row.dns1 = device->dns1;
        row.dns2 = device->dns2;
        row.hostIp = device->hostIp;
        row.firmwareVersion = device->firmwareVersion;
        row.capabilityFlags = device->capabilityFlags.load();
        row.interfaceName = device->interfaceName;
        row.locked = device->locked.load();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::size_t loggedInCount(SearchManager& manager, SearchMode registry) {
    std::lock_guard guard(manager.registryLock());
    std::size_t count = 0;
    for (const auto& [mac, device] : manager.registryFor(registry)) {
        if (device->loginState == LoginState::LoggedIn) ++count;
    }
    return count;
}

bool hasDuplicateAddresses(const std::vector<DeviceRow>& rows) {
    std::unordered_set<std::string> seen;
    // insert() reports false for an address already seen, so the first repeat ends the search.
    // Empty addresses are compared like others: two devices without one count as duplicates.
    for (const auto& row : rows) {
        if (!seen.insert(row.ipAddress).second) return true;
    }
    return false;
}

std::vector<DeviceRow> updateList(SearchManager& manager, Prompter& prompter) {
    // The registry lock is held only inside this call, so an open warning below does not block
    // other users of the registry.
    std::vector<DeviceRow> rows = listRows(manager);
    manager.eventLog().writeLogRecord(
        composeLogRecord("********", "Amount of Search Device: " + std::to_string(rows.size())));
    if (!rows.empty() && hasDuplicateAddresses(rows)) {
        prompter.warning(messageText(msg::kDuplicateIps), "Warning");
    }
    return rows;
}

}  // namespace nimbrel

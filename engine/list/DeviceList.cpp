/*
 * After a search, searchEnded() tells the caller what to show and whether to run the login sweep,
 * and finishSearch() then brings the results into the main list. The rows handed out are copies
 * made by listRows(), so they keep the state of that moment while the devices themselves may
 * change. updateList() adds the log records and the duplicate warning on top of those rows.
 */
#include "engine/list/DeviceList.h"

#include <algorithm>
#include <unordered_set>

#include "engine/Messages.h"

namespace nimbrel {

std::vector<DeviceRow> listRows(SearchManager& manager, SearchMode registry) {
    const Devices devices = manager.devices(registry);
    std::vector<DeviceRow> rows;
    rows.reserve(devices.size());
    int number = 0;
    for (const DevicePtr& device : devices) {
        // The identity fills the base part of the row; number and lock state hold their defaults
        // until set below. Numbers are given afresh on each call, so they are places in this list
        // and not lasting identifiers of a device.
        DeviceRow row{device->identity()};
        row.number = ++number;
        row.locked = device->locked.load();
        rows.push_back(std::move(row));
    }
    return rows;
}

std::size_t loggedInCount(SearchManager& manager, SearchMode registry) {
    const Devices devices = manager.devices(registry);
    return static_cast<std::size_t>(std::count_if(devices.begin(), devices.end(), [](const DevicePtr& device) {
        return device->loginState == LoginState::LoggedIn;
    }));
}

std::string lockedDevicesHint(SearchManager& manager, bool searchOnly, SearchMode registry) {
    // The hint needs all four conditions: a management session, default login off, at least one
    // device and no device logged in. The empty registry is tested separately, since it too has a
    // login count of zero.
    if (searchOnly || manager.defaultLoginEnabled || manager.deviceCount(registry) == 0 ||
        loggedInCount(manager, registry) != 0)
        return {};
    return "Every device is locked. To log in with the default logins: Tools, \"Login Options...\", "
           "\"Enable default login\", OK, then search again; \"Unlock\" takes one device's own login.";
}

bool hasDuplicateAddresses(const std::vector<DeviceRow>& rows) {
    std::unordered_set<std::string> seen;
    for (const auto& row : rows) {
        // An insert that adds nothing means the address was already seen, so the first repeat ends
        // the check. Empty addresses are compared like any others.
        if (!seen.insert(row.ipAddress).second) return true;
    }
    return false;
}

std::vector<DeviceRow> updateList(SearchManager& manager, Prompter& prompter) {
    std::vector<DeviceRow> rows = listRows(manager);
    manager.eventLog().writeLogRecord(
        composeLogRecord("********", "Amount of Search Device: " + std::to_string(rows.size())));
    // The count of what the cap turned away is known only now.
    if (const auto notice = deviceListFullNotice(manager))
        manager.eventLog().writeLogRecord(composeLogRecord("112", *notice));
    if (!rows.empty() && hasDuplicateAddresses(rows)) {
        prompter.warning(messageText(msg::kDuplicateIps), "Warning");
    }
    return rows;
}

SearchEnd searchEnded(const SearchManager& manager, SearchMode mode, bool sweepWanted) {
    SearchEnd end;
    end.found = manager.deviceCount(mode) > 0;
    // The sweep needs something to log in to, so a wish for it is ignored when nothing was found.
    end.sweep = end.found && sweepWanted;
    if (!end.found) {
        // A broadcast search that finds nothing keeps message 0, so no information is shown for
        // it.
        if (mode == SearchMode::SingleAddress) end.message = msg::kDeviceNotFound;
        if (mode == SearchMode::AddressList) end.message = msg::kRangeSearchFoundNone;
    }
    return end;
}

std::optional<std::string> deviceListFullNotice(const SearchManager& manager) {
    const std::uint64_t dropped = manager.refusedAnswers();
    if (dropped == 0) return std::nullopt;
    return "Device list full at " + std::to_string(manager.deviceCount(SearchMode::Broadcast)) +
           " devices; " + std::to_string(dropped) + " answers dropped";
}

std::vector<DeviceRow> finishSearch(SearchManager& manager, SearchMode mode, Prompter& prompter) {
    // The merge must come before the rows are read, because listRows() reads the broadcast
    // registry by default and would otherwise miss the devices just found.
    if (mode != SearchMode::Broadcast) manager.mergeTargeted();
    // Returning here also skips the device count and the full-list notice in the event log, not
    // just the duplicate warning.
    if (mode == SearchMode::SingleAddress) return listRows(manager);
    return updateList(manager, prompter);
}

}  // namespace nimbrel

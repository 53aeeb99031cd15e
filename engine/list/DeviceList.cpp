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
    return static_cast<std::size_t>(
        std::count_if(devices.begin(), devices.end(),
                      [](const DevicePtr& device) { return device->loginState == LoginState::LoggedIn; }));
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

void logSearchEnd(SearchManager& manager, std::size_t found) {
    manager.eventLog().writeLogRecord(
        composeLogRecord("********", "Amount of Search Device: " + std::to_string(found)));
    // The count of what the cap turned away is known only now.
    for (const std::string& notice : searchNotices(manager))
        manager.eventLog().writeLogRecord(composeLogRecord("112", notice));
}

std::vector<DeviceRow> updateList(SearchManager& manager, Prompter& prompter) {
    std::vector<DeviceRow> rows = listRows(manager);
    logSearchEnd(manager, rows.size());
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

std::string deviceListFullNotice(std::size_t listed, std::uint64_t refused) {
    return "Device list full at " + std::to_string(listed) + " devices; " + std::to_string(refused) +
           " answers dropped";
}

std::optional<std::string> deviceListFullNotice(const SearchManager& manager) {
    const std::uint64_t dropped = manager.refusedAnswers();
    if (dropped == 0) return std::nullopt;
    return deviceListFullNotice(manager.deviceCount(SearchMode::Broadcast), dropped);
}

std::string malformedAnswersNotice(std::uint64_t dropped) {
    return std::to_string(dropped) + (dropped == 1 ? " answer" : " answers") +
           " dropped: a MAC address or IP address that is not one";
}

namespace {

std::optional<std::string> malformedNotice(const SearchManager& manager) {
    const std::uint64_t dropped = manager.malformedAnswers();
    if (dropped == 0) return std::nullopt;
    return malformedAnswersNotice(dropped);
}

}  // namespace

std::string macClashNotice(const MacClash& clash) {
    std::string text = "MAC address " + clash.macText + " answered from ";
    for (std::size_t i = 0; i < clash.addresses.size(); ++i) {
        if (i > 0) text += i + 1 == clash.addresses.size() && clash.moreAnswers == 0 ? " and " : ", ";
        text += clash.addresses[i];
    }
    if (clash.moreAnswers > 0)
        text += " and in " + std::to_string(clash.moreAnswers) + " more answers from other addresses";
    return text + ": listed as one device";
}

std::vector<std::string> searchNotices(const SearchManager& manager) {
    std::vector<std::string> notices;
    if (auto full = deviceListFullNotice(manager)) notices.push_back(std::move(*full));
    if (auto malformed = malformedNotice(manager)) notices.push_back(std::move(*malformed));
    for (const MacClash& clash : manager.macClashes()) notices.push_back(macClashNotice(clash));
    return notices;
}

std::optional<std::string> searchStatusNote(const SearchManager& manager) {
    std::vector<std::string> parts;
    if (auto full = deviceListFullNotice(manager)) parts.push_back(std::move(*full));
    if (auto malformed = malformedNotice(manager)) parts.push_back(std::move(*malformed));
    const std::vector<MacClash> clashes = manager.macClashes();
    if (clashes.size() == 1) parts.push_back(macClashNotice(clashes.front()));
    if (clashes.size() > 1) {
        parts.push_back(std::to_string(clashes.size()) +
                        " MAC addresses answered from more than one IP address, each listed as one device "
                        "(the event log names them)");
    }
    if (parts.empty()) return std::nullopt;
    std::string note = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) note += "; " + parts[i];
    return note;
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

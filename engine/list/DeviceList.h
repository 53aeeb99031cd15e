#pragma once
// The rules of the device list that both faces share: rows in registry order, the duplicate-address
// check, and what happens after every search.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/Prompter.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

/// A copy of one device's listed fields: its identity, its place in the list and its lock state.
struct DeviceRow : DeviceIdentity {
    int number = 0;  // from 1, in registry order
    bool locked = true;
};

std::vector<DeviceRow> listRows(SearchManager& manager, SearchMode registry = SearchMode::Broadcast);

/// Devices of the registry whose login succeeded.
std::size_t loggedInCount(SearchManager& manager, SearchMode registry = SearchMode::Broadcast);

bool hasDuplicateAddresses(const std::vector<DeviceRow>& rows);

/// After a search in a management session that found devices but logged in to none, with default
/// login off: how to log in. Empty otherwise.
std::string lockedDevicesHint(SearchManager& manager, bool searchOnly,
                              SearchMode registry = SearchMode::Broadcast);

/// After a search: records the device count in the event log and warns about devices that share
/// an address. Returns the rows of the broadcast registry.
std::vector<DeviceRow> updateList(SearchManager& manager, Prompter& prompter);
/// The event log's part of that: the count of `found` devices and the search's notices.
void logSearchEnd(SearchManager& manager, std::size_t found);

/// What the user must learn when the list reached `max_devices` and answers were dropped since the
/// last clear; nothing otherwise.
std::optional<std::string> deviceListFullNotice(const SearchManager& manager);

/// What the search turned away or could not list, a line each: the full list, the answers dropped
/// as malformed, and each MAC address that answered from several IP addresses. The command line
/// prints them and the event log records them (updateList()).
std::vector<std::string> searchNotices(const SearchManager& manager);
/// The notices' lines one by one, from the values a job reports.
std::string deviceListFullNotice(std::size_t listed, std::uint64_t refused);
std::string malformedAnswersNotice(std::uint64_t dropped);
std::string macClashNotice(const MacClash& clash);
/// The same in one line for a status bar: MAC clashes beyond the first are counted, not named.
std::optional<std::string> searchStatusNote(const SearchManager& manager);

/// What follows a search of `mode` once its endpoints have stopped, for every face.
struct SearchEnd {
    bool found = false;  // the search's registry holds a device
    bool sweep = false;  // run the default-login sweep over that registry now
    int message = 0;     // the numbered information to show when nothing answered; 0 for none
};
/// `sweepWanted`: the face asks for the sweep when something was found.
SearchEnd searchEnded(const SearchManager& manager, SearchMode mode, bool sweepWanted);
/// The last step of a search, after any sweep: a targeted registry joins the list, and the list's
/// rows come back (with the shared-address warning, except after a single-address search).
std::vector<DeviceRow> finishSearch(SearchManager& manager, SearchMode mode, Prompter& prompter);

}  // namespace nimbrel

#pragma once
// How a continuous watch runs: its pace, when a device counts as gone or forgotten, what it
// searches, and the search settings that differ from the manager's.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "engine/discovery/FleetWatch.h"
#include "engine/discovery/SearchManager.h"

namespace nimbrel {

struct WatchOptions {
    /// From the start of one search to the start of the next; a search that takes longer is
    /// followed at once. At least a second.
    std::chrono::seconds interval{60};
    /// Searches in a row a device may miss before it vanishes (at least 1).
    int missing = 3;
    /// A device that answered no search for this long expires; zero: it is forgotten as it
    /// vanishes.
    std::chrono::hours expireAfter{0};
    /// Searches to run; 0: until cancelled.
    int rounds = 0;
    /// The watch ends when a search cannot start, instead of trying again at the next interval.
    bool endOnFailedSearch = false;
    /// Devices the watch keeps, the gone ones awaiting expiry included.
    std::size_t capacity = FleetWatch::kDefaultCapacity;

    /// What each search looks for and where the watch reads what it found: a broadcast, one
    /// address, or the manager's target list.
    SearchMode mode = SearchMode::Broadcast;
    std::string address;  // SingleAddress
    /// Over the manager's settings for these searches only.
    std::optional<int> retryCount;
    std::optional<int> retryIntervalMs;
};

}  // namespace nimbrel

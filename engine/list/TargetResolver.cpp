#include "engine/list/TargetResolver.h"

#include <algorithm>
#include <cctype>

#include "engine/discovery/TargetedSearch.h"
#include "engine/list/DeviceList.h"
#include "platform/NetworkInterfaces.h"

namespace nimbrel {

bool namesDevice(const DeviceIdentity& id, const std::string& target) {
    const std::string& mac = id.macText;
    return id.ipAddress == target || (mac.size() == target.size() &&
                                      std::equal(mac.begin(), mac.end(), target.begin(), [](char a, char b) {
                                          return std::tolower(static_cast<unsigned char>(a)) ==
                                                 std::tolower(static_cast<unsigned char>(b));
                                      }));
}

TargetResolver::TargetResolver(SearchManager& manager, Prompter& prompter, const Settings& settings)
    : manager_(manager), search_(manager, prompter, settings), prompter_(prompter) {}

TargetLookup TargetResolver::resolve(const std::vector<std::string>& targets) {
    TargetLookup result;
    manager_.refreshAddressTable();
    const std::vector<AddressRow> local = manager_.addressTable();
    std::vector<std::string> addresses;
    bool anyMac = false;
    for (const std::string& target : targets) {
        const auto ip = parseDottedIpv4(target);
        if (!ip) {
            anyMac = true;
            continue;
        }
        if (isBroadcastAddress(*ip, local)) {
            result.outcome = TargetLookup::Outcome::Refused;
            result.refusedTarget = target;
            return result;
        }
        addresses.push_back(target);
    }

    const auto listedCount = [&](SearchMode registry) {
        const Devices listed = manager_.devices(registry);
        return static_cast<std::size_t>(
            std::count_if(targets.begin(), targets.end(), [&](const std::string& target) {
                return std::any_of(listed.begin(), listed.end(), [&](const DevicePtr& device) {
                    return namesDevice(device->identity(), target);
                });
            }));
    };
    // Addresses on a local network are asked directly; whatever does not answer that way (a device
    // behind a router, or one whose address does not fit the network it sits on) is looked for by
    // a broadcast search. A MAC address can only be found by a broadcast search.
    const bool direct = !anyMac && !addresses.empty() &&
                        std::all_of(addresses.begin(), addresses.end(), [&](const std::string& address) {
                            return onLocalNetwork(*parseDottedIpv4(address), local);
                        });
    const int steps = direct ? 2 : 1;
    int step = 0;
    const auto runStep = [&](LookupPhase phase, SearchMode mode, const std::string& target) {
        ++step;
        const auto report = [&](const SearchRun::Progress& search) {
            if (!onProgress_) return;
            LookupProgress progress;
            progress.phase = phase;
            progress.step = step;
            progress.steps = steps;
            progress.percent = ((step - 1) * 100 + search.position) / steps;
            progress.wanted = targets.size();
            progress.found = listedCount(mode);
            progress.search = search;
            onProgress_(progress);
        };
        return search_.run(
            mode, target, [&] { return listedCount(mode) == targets.size(); }, report);
    };

    bool allFound = false;
    if (direct) {
        const SearchMode mode = addresses.size() == 1 ? SearchMode::SingleAddress : SearchMode::AddressList;
        if (mode == SearchMode::AddressList) manager_.setTargetList(addresses);
        if (!runStep(LookupPhase::DirectAsk, mode,
                     mode == SearchMode::SingleAddress ? addresses.front() : "")) {
            result.outcome = TargetLookup::Outcome::SearchFailed;
            return result;
        }
        allFound = listedCount(mode) == targets.size();
        manager_.mergeTargeted();
        // The devices are listed now, as after a broadcast search: their paths get host routes too.
        manager_.setSearchMode(SearchMode::Broadcast);
    }
    if (!allFound && !search_.cancelled() &&
        !runStep(LookupPhase::BroadcastSearch, SearchMode::Broadcast, "")) {
        result.outcome = TargetLookup::Outcome::SearchFailed;
        return result;
    }
    if (search_.cancelled()) {
        result.outcome = TargetLookup::Outcome::Cancelled;
        return result;
    }
    updateList(manager_, prompter_);

    const Devices listed = manager_.devices(SearchMode::Broadcast);
    for (const std::string& target : targets) {
        const auto match = std::find_if(listed.begin(), listed.end(), [&](const DevicePtr& device) {
            return namesDevice(device->identity(), target);
        });
        if (match == listed.end()) {
            result.byTarget.push_back(nullptr);
            result.missing.push_back({target, kNoAnswer});
            continue;
        }
        result.byTarget.push_back(*match);
        if (std::find(result.devices.begin(), result.devices.end(), *match) == result.devices.end()) {
            result.devices.push_back(*match);
        }
    }
    return result;
}

}  // namespace nimbrel
